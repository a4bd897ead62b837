// The report pages and their frame, written into real page files of a
// fresh instance: header and footer replacement, the long date, every
// page's placemarkers, the home page from twRVWebServer.ini, the recent
// errors from real alert records, the configuration check and its test
// alert, and one request through the web server with the builders installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alerts/alert_records.h"
#include "performance/config_status.h"
#include "performance/perf_monitor.h"
#include "web/report_pages.h"
#include "web/web_request.h"
#include "web/web_sessions.h"
#include "web_test_env.h"

namespace twrv::web::testing {
namespace {

// Counts matches by restarting one character after each hit, so overlapping matches count too:
// "aa" is found twice in "aaa". The row and icon checks below use texts that cannot overlap
// themselves.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Gives each test one page path that the builders write over and over, a fixed clock and cleared
// alert and performance state. The tests then compare plain text in the written page with literal
// HTML, so spacing and line ends in the expected strings matter.
class ReportPagesTest : public WebFixture {
protected:
    // The base set-up comes first because root_ and clock_ are used right after it.
    void SetUp() override {
        WebFixture::SetUp();
        // The expected pages hold the literal time 10:10:15. Without UTC, and tzset to make the C
        // library take it up, the same clock value would give another hour, or another day, on a
        // machine in a different zone.
        setenv("TZ", "UTC", 1);
        tzset();
        clock_->SetNow(1797588615);  // 18 Dec 2026 10:10:15 UTC
        // The two resets act on state outside the fixture object, which would otherwise carry over
        // when several tests run in one process.
        alerts::ResetAlertDateFormat();
        performance::ResetPerformanceMonitorState();
        page_ = root_ + "/html/PRF1_1.htm";
    }
    void TearDown() override {
        performance::ResetPerformanceMonitorState();
        WebFixture::TearDown();
    }
    std::string Html(const std::string& name) const { return root_ + "/html/" + name; }
    // Reads the file again on each call. A string saved from an earlier call keeps the old page,
    // which is why the tests assign page again after a rebuild.
    std::string Page() const { return ReadText(page_); }
    // Every placemarker of a page was filled.
    static void ExpectFilled(const std::string& page) {
        // Looks for two hash marks anywhere, so page content that held "##" itself would fail as
        // well. The whole page is printed on failure to show which mark was left.
        EXPECT_EQ(page.find("##"), std::string::npos) << page;
    }
    // The path of the page file, not its text. Each successful build replaces what the one before
    // it wrote.
    std::string page_;
};

// Needs no fixture: the suffix, the date text and the version line are made without a page file, a
// clock or settings.
TEST(PageFrame, LongDateSuffixesAndVersion) {
    // The days where the rule changes: 1, 2 and 3 have their own suffixes, 11, 12 and 13 take "th"
    // in spite of their last digit, and 21, 22, 23 and 31 follow the last digit again.
    const std::vector<std::pair<int, const char*>> days = {
        {1, "st"},  {2, "nd"},  {3, "rd"},  {4, "th"},  {11, "th"}, {12, "th"},
        {13, "th"}, {21, "st"}, {22, "nd"}, {23, "rd"}, {30, "th"}, {31, "st"}};
    // DaySuffix gives a C string, so the characters have to be compared; EXPECT_EQ would compare
    // the two pointers.
    for (const auto& [day, suffix] : days) EXPECT_STREQ(DaySuffix(day), suffix) << day;
    platform::LocalTime t;
    t.year = 2026;
    t.month = 9;
    t.day = 2;
    t.hour = 7;
    t.minute = 5;
    t.second = 9;
    // The day has no leading zero while hour, minute and second are padded to two digits: 2 and
    // 7:5:9 become "2nd" and "07:05:09". Month 9 is shortened to "Sept." with a full stop, whereas
    // March below is written out.
    EXPECT_EQ(LongDateText(t), "2nd Sept. 2026 at 07:05:09");
    t.month = 3;
    t.day = 23;
    EXPECT_EQ(LongDateText(t), "23rd March 2026 at 07:05:09");
    EXPECT_EQ(VersionLine(), "Version 4.3");
}

// The page's own header or footer file wins over the shared RV- file, and the shared one wins over
// the part built into the template. The three mixed cases run in the loop; having neither file is
// checked after it.
TEST_F(ReportPagesTest, HeaderAndFooterFilesReplaceTheBuiltInOnes) {
    const std::string ownHeader = "<p>OWN STATUS HEADER</p>\n";
    const std::string sharedHeader = "<p>SHARED HEADER</p>\n";
    const std::string titleLine =
        "<p align=\"center\"><font face=\"Arial\" size=\"4\">Ravelin Monitor - Current "
        "Monitoring Status</font></p>\n";
    // Says which header files exist in a round and what text must take the header's place. The
    // shared header cannot name the page it is used on, so a title line is expected after it; the
    // page's own header stands alone.
    struct Case {
        bool own, shared;
        std::string expected;  // what stands where the template's header was
    } cases[] = {
        {true, true, ownHeader},
        {false, true, sharedHeader + titleLine},
        {true, false, ownHeader},
    };
    for (const Case& c : cases) {
        // The files of the previous round are still there, so both are removed before the wanted
        // ones are written. The result is ignored because there may be nothing to remove.
        std::remove(Html("PerfStatus-HEADER.htm").c_str());
        std::remove(Html("RV-HEADER.htm").c_str());
        if (c.own) WriteText(Html("PerfStatus-HEADER.htm"), ownHeader);
        if (c.shared) WriteText(Html("RV-HEADER.htm"), sharedHeader);
        ASSERT_EQ(BuildHTMLStatusFile(page_, 0, "127.0.0.1", "ckTarnwellPrfSession=ab12"), 1);
        const std::string page = Page();
        // One unbroken search text from the body tag through the header to the version line proves
        // that nothing else stands between them. The header files end in a line feed and the page
        // adds another, hence the extra one after the expected text.
        EXPECT_NE(page.find("<body topmargin=\"0\" leftmargin=\"0\" "
                            "onload=\"twScheduleRefresh()\">\n" +
                            c.expected + "\n<div align=\"center\">\n<p><font face=\"Arial\" "
                                         "size=\"1\">Version 4.3"),
                  std::string::npos)
            << page;
        // The template's own header part and its placemarkers are skipped.
        EXPECT_EQ(page.find("as of 18th Dec. 2026"), std::string::npos);
        // The title comes only from the line added after a shared header, so it appears once
        // there. With the page's own header it must not appear at all, even when the shared file
        // exists too.
        EXPECT_EQ(Count(page, "Ravelin Monitor - Current Monitoring Status"),
                  c.own ? 0u : 1u);
    }
    // Neither file: the template's header with its values.
    std::remove(Html("PerfStatus-HEADER.htm").c_str());
    std::remove(Html("RV-HEADER.htm").c_str());
    // With both header files gone, the template's placemarkers are filled from the computer name
    // and the fixture's clock. This page also serves the first footer checks below, since no
    // footer file has been written yet.
    ASSERT_EQ(BuildHTMLStatusFile(page_, 0, "127.0.0.1", ""), 1);
    EXPECT_NE(Page().find("Server <b>testhost</b> as of 18th Dec. 2026 at 10:10:15"),
              std::string::npos);

    // Footers: the page's own, else the shared one, else the built-in one.
    EXPECT_NE(Page().find("images/tarnwellbaselogo.gif\" width=\"132\" height=\"71\""),
              std::string::npos);
    EXPECT_NE(Page().find("Thank you for choosing Tarnwell"), std::string::npos);
    // The footer files are added step by step and not removed in between. When the page's own
    // footer is written later, the shared one still exists, so that step shows which of the two
    // wins and not merely that a footer is read.
    WriteText(Html("RV-FOOTER.htm"), "<p>SHARED FOOTER</p>\n");
    ASSERT_EQ(BuildHTMLStatusFile(page_, 0, "127.0.0.1", ""), 1);
    // The file's own line feed and the one the page adds give the empty line before the closing
    // body tag.
    EXPECT_NE(Page().find("<p>SHARED FOOTER</p>\n\n</body>"), std::string::npos);
    EXPECT_EQ(Page().find("Thank you for choosing Tarnwell"), std::string::npos);
    WriteText(Html("PerfStatus-FOOTER.htm"), "<p>OWN FOOTER</p>\n");
    ASSERT_EQ(BuildHTMLStatusFile(page_, 0, "127.0.0.1", ""), 1);
    EXPECT_NE(Page().find("<p>OWN FOOTER</p>"), std::string::npos);
    EXPECT_EQ(Page().find("SHARED FOOTER"), std::string::npos);
}

// Builds the status page with each pairing of refresh time and check box state, then the
// performance log page once. Both take the session cookie text as their last argument and put it
// into the logout link.
TEST_F(ReportPagesTest, StatusAndLogPagesFillEveryPlacemarker) {
    // WebJSRefreshTime is in seconds and the script's timer in milliseconds: 7 becomes 7000. Zero
    // does not mean an immediate refresh but falls back to 15 seconds, 15000.
    for (long refresh : {0L, 7L}) {
        SetNumber("WebJSRefreshTime", refresh);
        for (int autoRefresh : {0, 1}) {
            ASSERT_EQ(BuildHTMLStatusFile(page_, autoRefresh, "127.0.0.1",
                                          "ckTarnwellPrfSession=ab12"),
                      1);
            const std::string page = Page();
            ExpectFilled(page);
            EXPECT_NE(page.find("<title>testhost - Tarnwell Ravelin Performance Monitor - "
                                "Current Status Report</title>"),
                      std::string::npos);
            EXPECT_NE(page.find(refresh == 0 ? "}, 15000);" : "}, 7000);"), std::string::npos);
            EXPECT_NE(page.find("href=\"RVLogout.htm?ckTarnwellPrfSession=ab12\""),
                      std::string::npos);
            // Compares two truth values, so it checks both directions: the box must be checked
            // when the flag is 1 and must not be when it is 0.
            EXPECT_EQ(page.find("value=\"On\" CHECKED") != std::string::npos, autoRefresh == 1);
            // The performance section, with no sampling cycle yet.
            EXPECT_NE(page.find("Not being monitored or no data currently available ..."),
                      std::string::npos);
        }
    }
    ASSERT_EQ(BuildHTMLPerformanceLoggingFile(page_, 0, "127.0.0.1", "ckTarnwellPrfSession=x"),
              1);
    const std::string log = Page();
    ExpectFilled(log);
    EXPECT_NE(log.find("<title>testhost - Tarnwell Ravelin Performance Monitor - Performance "
                       "History Report</title>"),
              std::string::npos);
    EXPECT_NE(log.find("Server <b>testhost</b> as of 18th Dec. 2026 at 10:10:15"),
              std::string::npos);
    // The fixture defines no performance logging, so the page is still built and returns 1, with
    // this notice in it.
    EXPECT_NE(log.find("Performance logging is not defined on this"), std::string::npos);
    EXPECT_NE(log.find("RVLogout.htm?ckTarnwellPrfSession=x"), std::string::npos);
}

// Covers which monitors and reports of the list reach the home page, how their links are put
// together, and what happens when the list is missing.
TEST_F(ReportPagesTest, HomePageListsTheInstalledMonitorsReports) {
    // Each name under [Installed] points to a section of its own. RavelinHidden is left out
    // because its port is 0, RavelinNoName because it has no RavelinMonitorName. Of the first
    // monitor's reports, 2 is passed over for its empty URL, but the missing number 4 ends the
    // list, so 5 is never reached.
    WriteText(root_ + "/home/twRVWebServer.ini",
              "[Installed]\nRavelinPerformance=1\nRavelinHidden=1\nRavelinNoName=1\n\n"
              "[RavelinPerformance]\nPort=8080\nIcon=perf.gif\n"
              "RavelinMonitorName=Performance <Monitor>\n"
              "ReportName1=Status\nURLName1=PerfStatus.htm\nDescription1=Current values\n"
              "ReportName2=Skipped\nURLName2=\nDescription2=No URL\n"
              "ReportName3=Errors\nURLName3=PerfErrors.htm\nDescription3=Recent alerts\n"
              "ReportName5=After the gap\nURLName5=x.htm\nDescription5=Not listed\n\n"
              "[RavelinHidden]\nPort=0\nRavelinMonitorName=Hidden\n"
              "ReportName1=H\nURLName1=h.htm\nDescription1=hidden\n\n"
              "[RavelinNoName]\nPort=81\nReportName1=N\nURLName1=n.htm\nDescription1=nameless\n");
    ASSERT_EQ(BuildHome(page_), 1);
    std::string page = Page();
    ExpectFilled(page);
    EXPECT_NE(page.find("<title>Tarnwell Ravelin Monitor Home Page - Monitoring Made "
                        "Easy</title>"),
              std::string::npos);
    // Generic header.
    EXPECT_NE(page.find("<b>Welcome to Tarnwell.</b>"), std::string::npos);
    EXPECT_NE(page.find("Available reports are listed below ..."), std::string::npos);
    EXPECT_NE(page.find(">testhost<"), std::string::npos);
    EXPECT_NE(page.find(">Tarnwell Ravelin Performance Monitor<"), std::string::npos);
    EXPECT_NE(page.find("<b>Version :</b></font></td><td width=\"170\"><font face=\"Arial\" "
                        "size=\"2\">4.3</font>"),
              std::string::npos);
    // Reports 1 and 3 of the one visible monitor, with the computer name as host.
    EXPECT_NE(page.find("src=\"images/perf.gif\" width=\"32\" height=\"32\""),
              std::string::npos);
    // Names from the ini file are escaped before they go into the page, so "<Monitor>" is shown as
    // text and is not taken as a tag.
    EXPECT_NE(page.find("<b>Performance &lt;Monitor&gt;</b>"), std::string::npos);
    // The link is made of the host, the section's port and the report's URL name: testhost, 8080
    // and PerfStatus.htm. With no prefix set, the host is the computer name.
    EXPECT_NE(page.find("<td width=\"679\" height=\"21\"><FONT face=Arial size=2><a "
                        "href=\"http://testhost:8080/PerfStatus.htm\">Status</a>&nbsp;-&nbsp;"
                        "Current values</FONT></td>\n"),
              std::string::npos);
    EXPECT_NE(page.find("http://testhost:8080/PerfErrors.htm\">Errors</a>"), std::string::npos);
    // One bullet goes with each listed report, so 2 stands for reports 1 and 3 and rules out an
    // extra row with no text.
    EXPECT_EQ(Count(page, "images/Redbullet.gif"), 2u);
    for (const char* hidden : {"Skipped", "After the gap", "hidden", "nameless"})
        EXPECT_EQ(page.find(hidden), std::string::npos) << hidden;

    // The host prefix setting; a header file for the home page replaces the
    // generic header.
    ASSERT_EQ(twRVREG_WriteText(kProductKey, "WebHomeURLPrefix", "monitor.example"), kRegOk);
    WriteText(Html("RVHOME-HEADER.htm"), "<p>HOME HEADER</p>\n");
    ASSERT_EQ(BuildHome(page_), 1);
    page = Page();
    // The prefix takes the place of the computer name only; the port still comes from the
    // monitor's section.
    EXPECT_NE(page.find("http://monitor.example:8080/PerfStatus.htm"), std::string::npos);
    EXPECT_NE(page.find("<p>HOME HEADER</p>"), std::string::npos);
    EXPECT_EQ(page.find("Welcome to Tarnwell."), std::string::npos);

    // No monitor list: a page without reports, no error.
    std::remove((root_ + "/home/twRVWebServer.ini").c_str());
    // A missing list counts as an empty one, so the build still returns 1.
    ASSERT_EQ(BuildHome(page_), 1);
    EXPECT_EQ(Page().find("Redbullet"), std::string::npos);
}

// The page is made in two steps: BuildHTMLErrorFile writes the rows to the data file
// PerfErrors.htm, and BuildCompleteHTMLErrorFile puts the frame around them in the page file. The
// test runs both steps with no records, with more records than the ring holds, and with a record
// file missing.
TEST_F(ReportPagesTest, RecentErrorsNewestFirstAcrossTheRingWrap) {
    // Sets the ring size the numbers below depend on: 53 alerts are three more than it holds.
    SetNumber("MaxStoredMsgs", 50);
    // No record yet.
    ASSERT_EQ(BuildHTMLErrorFile(), 1);
    ASSERT_EQ(BuildCompleteHTMLErrorFile(page_, "127.0.0.1", "ckTarnwellPrfSession=s1"), 1);
    EXPECT_NE(Page().find("<i><font face=\"Arial\" size=\"2\">No errors or alerts have yet been "
                          "sent from this server ...</font></i>"),
              std::string::npos);

    // 53 alerts and none delivered: the ring of 50 is all queued, so alerts
    // 51 to 53 are stored past it; the page shows the newest 50.
    for (int i = 1; i <= 53; ++i) {
        // The tag at the end of each message shows later whether message text is escaped in the
        // row.
        const std::string message = "Alert number " + std::to_string(i) + " <b>";
        // Two alerts are made different on purpose: 53 is of the test type and gets another icon,
        // and 52 has no source, so its title has to stand in. The others are plain performance
        // alerts.
        ASSERT_EQ(alerts::NotifyError(i == 53 ? alerts::kErrorTypeTest
                                              : alerts::kErrorTypePerformance,
                                      1, 0, "Title " + std::to_string(i),
                                      i == 52 ? "" : "Source " + std::to_string(i), message),
                  1);
    }
    // The data file from the empty run still exists, so the rows are written anew before the frame
    // is put around them.
    ASSERT_EQ(BuildHTMLErrorFile(), 1);
    ASSERT_EQ(BuildCompleteHTMLErrorFile(page_, "127.0.0.1", "ckTarnwellPrfSession=s1"), 1);
    const std::string page = Page();
    ExpectFilled(page);
    EXPECT_NE(page.find("<title>testhost - Tarnwell Ravelin Performance Monitor - Recent Errors "
                        "Report</title>"),
              std::string::npos);
    EXPECT_NE(page.find("The last 50 errors and alerts, as of 18th Dec. 2026 at 10:10:15"),
              std::string::npos);
    EXPECT_NE(page.find("RVLogout.htm?ckTarnwellPrfSession=s1"), std::string::npos);
    EXPECT_NE(page.find("\"PerfErrors.twp\"; }, 30000);"), std::string::npos);

    // Rows: alerts 53, 52, 51 (past the ring), then 50, 49 ... 4.
    std::vector<size_t> at;
    // The space and the escaped tag after the number keep 4 from matching 49 or 4 from matching
    // any longer number. They also prove the escaping, as a raw tag would not be found.
    for (int alert : {53, 52, 51, 50, 49, 4})
        at.push_back(page.find(">Alert number " + std::to_string(alert) + " &lt;b&gt;<"));
    // Presence is asserted before order because npos is the largest size_t: a missing last row
    // would otherwise pass the "less than" check.
    for (size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::string::npos) << i;
    // Rising positions in the page mean falling alert numbers, that is, newest first.
    for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]);
    // The opening of a row is counted, and 53 down to 4 makes 50 rows. Alerts 1 to 3 have dropped
    // off the page.
    EXPECT_EQ(Count(page, "<tr>\n<td width=\"4%\" valign=\"top\">"), 50u);
    // The test alert has the error icon, the others the counter icon; a
    // record without a source shows its title.
    EXPECT_EQ(Count(page, "src=\"images/Error.bmp\""), 1u);
    EXPECT_EQ(Count(page, "src=\"images/Counter.bmp\""), 49u);
    // The only error icon stands before the first message text, which puts it in the row of alert
    // 53.
    EXPECT_LT(page.find("src=\"images/Error.bmp\""), at[0]);
    EXPECT_NE(page.find("<b><font face=\"Arial\" size=\"2\">Title 52</font></b>"),
              std::string::npos);
    EXPECT_NE(page.find(">18/12/2026 10:10:15<"), std::string::npos);
    EXPECT_NE(page.find("Thank you for choosing Tarnwell"), std::string::npos);
    EXPECT_NE(page.find("</table>\n</div>\n"), std::string::npos);

    // A record file that is gone gives no row (the next older one takes its
    // place among the newest 50); a removed data file is rebuilt.
    std::remove(alerts::RecordPath(10).c_str());
    // With the data file gone, building the complete page has to write the rows from the records
    // again. From 53 down to 3 there are 51 numbers, and without 10 that leaves 50 rows, so alert
    // 3 moves onto the page.
    std::remove(Html("PerfErrors.htm").c_str());
    ASSERT_EQ(BuildCompleteHTMLErrorFile(page_, "127.0.0.1", ""), 1);
    EXPECT_EQ(Count(Page(), "<tr>\n<td width=\"4%\" valign=\"top\">"), 50u);
    EXPECT_EQ(Page().find(">Alert number 10 &lt;b&gt;<"), std::string::npos);
    EXPECT_NE(Page().find(">Alert number 3 &lt;b&gt;<"), std::string::npos);
}

// Runs the configuration check page in two roles: first as the form that raises a test alert,
// accepted or refused, then as the report on what is and is not set up.
TEST_F(ReportPagesTest, ConfigCheckRaisesTheTestAlertAndListsTheStatus) {
    // The form sends a bit mask, while the message names a level: 512 is bit 9 and so level 10, 16
    // is bit 4 and so level 5. The value 3 has two bits set; it is recorded as 3 and the message
    // says level 10. With no value sent, both are 1.
    struct Case {
        const char* params;
        long bits;
        int level;
    } cases[] = {
        {"hAlertLevel=512&hTriggerAlert=Click Here", 512, 10},
        {"hAlertLevel=3&hTriggerAlert=Click Here", 3, 10},
        {"hAlertLevel=16&hTriggerAlert=Click Here", 16, 5},
        {"hTriggerAlert=Click Here", 1, 1},
    };
    // The browser's session, whose form token the page's form carries.
    std::string id;
    // Creates a live session and returns its id. The form token is then taken for this cookie and
    // this address, and the builder is given the same pair.
    ASSERT_EQ(ManageWebSessions(kSessionCreate, {}, "127.0.0.1", &id, nullptr, 0), 1);
    const std::string cookie = kSessionCookiePrefix + id;
    const std::string token = SessionFormToken(cookie, "127.0.0.1");
    ASSERT_EQ(token.size(), kFormTokenLength);
    // The number of the record each accepted request should write. The instance starts without
    // records, so the four cases write records 1 to 4.
    long record = 0;
    for (const Case& c : cases) {
        const std::string params = std::string(c.params) + "&hFormToken=" + token;
        // The last argument says that the request was a POST; together with the session's token
        // this is what lets the alert through.
        ASSERT_EQ(BuildHTMLConfigCheck(page_, params, "127.0.0.1", cookie, true), 1);
        ++record;
        const std::string path = alerts::RecordPath(record);
        // Reads a value back from the record just written. The fallback "<missing>" is none of the
        // expected values, so an absent key cannot pass as an empty or zero one.
        auto key = [&](const char* k) {
            return platform::ini::GetString(path, "Default", k, "<missing>");
        };
        EXPECT_EQ(key("ErrorType"), "15") << c.params;
        EXPECT_EQ(key("AlertLevel"), std::to_string(c.bits));
        EXPECT_EQ(key("AlertAction"), "0");
        EXPECT_EQ(key("Auto-Response"), "0");
        EXPECT_EQ(key("ErrorTitle"), "Configuration Test E-mail Alert");
        EXPECT_EQ(key("AppName"), "Configuration Test Alert");
        EXPECT_EQ(key("AdditionalInfo1"), "Tarnwell Test Only");
        EXPECT_EQ(key("Message"),
                  "*** Test Message *** This is a test alert generated by the Tarnwell Ravelin "
                  "Performance Monitor on testhost, alert level " +
                      std::to_string(c.level) +
                      ". No action need be taken in response to this message ...");
        EXPECT_NE(Page().find("The requested alert has been triggered."), std::string::npos);
    }
    // The alert is not only stored but also queued: the path of the last record is on the unsent
    // list.
    EXPECT_NE(ReadText(alerts::UnsentListPath()).find(alerts::RecordPath(4)), std::string::npos);
    // The page that answers a request carries the token again, so the form on it can be sent once
    // more.
    EXPECT_NE(Page().find("<input type=\"hidden\" name=\"hFormToken\" value=\"" + token + "\">"),
              std::string::npos);

    // A request the page's own form did not send raises nothing: a link (a
    // GET, even with the token), a POST without the token or with another
    // session's, a POST from a browser without the session.
    std::string other;
    // A second live session from the same address. Its token is genuine but belongs to another
    // cookie, which is what the third refused case needs.
    ASSERT_EQ(ManageWebSessions(kSessionCreate, {}, "127.0.0.1", &other, nullptr, 0), 1);
    const std::string otherToken = SessionFormToken(kSessionCookiePrefix + other, "127.0.0.1");
    const std::string ask = "hAlertLevel=2&hTriggerAlert=Click Here";
    // A request that must raise nothing, with the reason expected in the log. Each case spoils one
    // condition and leaves the others in order, so the logged reason shows which check stopped it.
    struct Refused {
        std::string params;
        std::string cookie;
        bool posted;
        const char* why;
    } refused[] = {
        {ask + "&hFormToken=" + token, cookie, false, " (not a POST)"},
        {ask, cookie, true, " (no form token)"},
        {ask + "&hFormToken=" + otherToken, cookie, true, " (a form token that is not this "
                                                          "session's)"},
        {ask + "&hFormToken=" + token, "ckTarnwellPrfSession=1", true,
         " (no live session for its form token)"},
    };
    for (const Refused& r : refused) {
        // A refusal still returns 1, because the page itself is built and tells the user to use
        // the form. Only the alert is held back.
        ASSERT_EQ(BuildHTMLConfigCheck(page_, r.params, "127.0.0.1", r.cookie, r.posted), 1);
        // Four alerts were raised before, so record 5 is the one a wrongly accepted request would
        // write.
        EXPECT_FALSE(std::ifstream(alerts::RecordPath(5)).good()) << r.why;
        EXPECT_EQ(Page().find("has been triggered"), std::string::npos) << r.why;
        EXPECT_NE(Page().find("<b>The test alert was not raised: the request did not come from "
                              "this page's form. Use the form below.</b>"),
                  std::string::npos)
            << r.why;
        EXPECT_NE(LogText().find("A request to raise the test alert from 127.0.0.1 was not sent "
                                 "by the configuration check page's own form" +
                                 std::string(r.why) + "; no alert was raised"),
                  std::string::npos)
            << r.why;
    }
    EXPECT_EQ(LogText().find(token), std::string::npos);  // the token is never logged

    // Without the button: no alert; no status file: the no-issues fragments.
    ASSERT_EQ(
        BuildHTMLConfigCheck(page_, "hAlertLevel=4", "127.0.0.1", "ckTarnwellPrfSession=c", false),
        1);
    std::string page = Page();
    ExpectFilled(page);
    // Choosing a level without the button's field is no request for an alert, so record 5 is still
    // absent.
    EXPECT_EQ(std::ifstream(alerts::RecordPath(5)).good(), false);
    EXPECT_EQ(page.find("The requested alert has been triggered."), std::string::npos);
    EXPECT_NE(page.find("<title>testhost - Tarnwell Ravelin Performance Monitor - Verify "
                        "Configuration Options</title>"),
              std::string::npos);
    EXPECT_NE(page.find("<b>Configuration Status</b>"), std::string::npos);
    // No administrator is set up: that is the issue listed, not "no issues".
    const std::string nobody = ">No administrators are set up to receive alerts. Alerts are "
                               "stored and logged only.<";
    EXPECT_NE(page.find(nobody), std::string::npos);
    EXPECT_EQ(page.find("No configuration issues were detected"), std::string::npos);
    EXPECT_NE(page.find("<form method=\"POST\" action=\"RVConfigCheck.htm\""), std::string::npos);
    EXPECT_NE(page.find("<select size=\"1\" name=\"hAlertLevel\">"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"512\">Alert Level 10</option>"), std::string::npos);
    EXPECT_NE(page.find("<input type=\"submit\" value=\"Click Here\" name=\"hTriggerAlert\">"),
              std::string::npos);
    EXPECT_NE(page.find("RVLogout.htm?ckTarnwellPrfSession=c"), std::string::npos);
    EXPECT_NE(page.find("</table>\n</form>\n</div>\n"), std::string::npos);
    // The footer has to come before the closing tags, so that it lies inside the document.
    EXPECT_LT(page.find("Thank you for choosing Tarnwell"), page.find("</BODY>\n</HTML>\n"));
    const std::string contacts = std::string(kProductKey) + "\\Contacts";
    // One contact with an address and a level is enough to clear the administrators issue, and
    // only then may the page say that no issues were detected.
    ASSERT_EQ(twRVREG_WriteText(contacts.c_str(), "EMail1", "ops@example.org"), kRegOk);
    ASSERT_EQ(twRVREG_WriteNumber(contacts.c_str(), "EMailLevel1", 1), kRegOk);
    ASSERT_EQ(BuildHTMLConfigCheck(page_, "", "127.0.0.1", "", false), 1);
    page = Page();
    EXPECT_NE(page.find("No configuration issues were detected"), std::string::npos);
    EXPECT_EQ(page.find(nobody), std::string::npos);

    // Checks that cannot be monitored, then nothing to monitor.
    const std::string status = performance::ConfigStatusFilePath();
    // Titles are read by rising number up to the first gap, so Title4 is not reached with Title3
    // missing. The angle brackets in the second title check that titles are escaped too.
    WriteText(status, "[Performance]\nTitle1=CPU Usage\nReason1=r\nTitle2=Disk <C:>\n"
                      "Reason2=r\nTitle4=not listed\n");
    ASSERT_EQ(BuildHTMLConfigCheck(page_, "", "127.0.0.1", "", false), 1);
    page = Page();
    EXPECT_NE(page.find("<b>Performance Monitoring Failures</b>"), std::string::npos);
    EXPECT_NE(page.find("cannot be monitored at present"), std::string::npos);
    EXPECT_NE(page.find(">CPU Usage<"), std::string::npos);
    EXPECT_NE(page.find(">Disk &lt;C:&gt;<"), std::string::npos);
    EXPECT_EQ(page.find("not listed"), std::string::npos);
    EXPECT_EQ(page.find("All enabled configuration options are working correctly"),
              std::string::npos);
    WriteText(status, "[Performance]\nNoConfigValues=1\n");
    ASSERT_EQ(BuildHTMLConfigCheck(page_, "", "127.0.0.1", "", false), 1);
    EXPECT_NE(Page().find("No performance counters are being monitored."), std::string::npos);
    // A section without entries differs from having no status file: here the checks have reported
    // and found nothing wrong, so the page says that all options work, not that no issues were
    // detected.
    WriteText(status, "[Performance]\n");
    ASSERT_EQ(BuildHTMLConfigCheck(page_, "", "127.0.0.1", "", false), 1);
    EXPECT_NE(Page().find("All enabled configuration options are working correctly."),
              std::string::npos);
    EXPECT_EQ(Page().find(nobody), std::string::npos);
    // Beside the checks' own status the issue is listed too.
    ASSERT_EQ(twRVREG_DeleteSubKey(kProductKey, "Contacts", 0), kRegOk);
    // The status file with its empty section is still in place while the contacts are gone, so one
    // page has to show the good result of the checks and, after it, the administrators issue.
    ASSERT_EQ(BuildHTMLConfigCheck(page_, "", "127.0.0.1", "", false), 1);
    page = Page();
    EXPECT_LT(page.find("All enabled configuration options are working correctly."),
              page.find(nobody));
}

// Each builder must return 0 and log the full path when its page file cannot be written. The
// recent errors page has two files that can fail, so it is checked separately below.
TEST_F(ReportPagesTest, PageFileThatCannotBeCreatedIsLoggedAndFails) {
    // The directories on this path do not exist, so creating the file fails whatever rights the
    // test runs with.
    const std::string bad = root_ + "/missing/dir/PRF1_1.htm";
    // Wraps builders with different parameters as one kind of call. The lambdas hold a reference
    // to bad, which outlives the loop that calls them.
    struct Case {
        std::function<int()> build;
        const char* log;
    } cases[] = {
        {[&] { return BuildHTMLStatusFile(bad, 0, "", ""); },
         " whilst generating the HTML status page"},
        {[&] { return BuildHTMLPerformanceLoggingFile(bad, 0, "", ""); },
         " whilst generating the Performance Log page"},
        {[&] { return BuildHome(bad); }, " whilst generating the RV home page"},
        {[&] { return BuildHTMLConfigCheck(bad, "", "", "", false); },
         " whilst generating the Configuration Status page"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.build(), 0) << c.log;
        EXPECT_NE(LogText().find("Unable to write to the file " + bad + c.log), std::string::npos)
            << c.log;
    }
    // The data file is written successfully first, so the failure that follows can only come from
    // the page file.
    ASSERT_EQ(BuildHTMLErrorFile(), 1);
    EXPECT_EQ(BuildCompleteHTMLErrorFile(bad, "", ""), 0);
    EXPECT_NE(LogText().find("Unable to open the file " + bad), std::string::npos);
    // The data file cannot be written: the HTML directory is gone.
    state::Settings().htmlDir = root_ + "/gone";
    // The rows go to the configured HTML directory and not to a path passed in, which is why the
    // setting is changed to make this step fail.
    EXPECT_EQ(BuildHTMLErrorFile(), 0);
    EXPECT_NE(LogText().find("Unable to open the file " + root_ + "/gone/PerfErrors.htm"),
              std::string::npos);
    // The page file itself could be written here, as page_ still points into the existing
    // directory. The build fails because the data file is missing and cannot be made in a
    // directory that is gone.
    EXPECT_EQ(BuildCompleteHTMLErrorFile(page_, "", ""), 0);
    EXPECT_NE(LogText().find("Unable to generate because the data file " + root_ +
                             "/gone/PerfErrors.htm does not exist"),
              std::string::npos);
}

// Sends real requests to the running server, so that request parsing, the session cookie, the
// builders and the answer's headers are checked together: first the pages, then the test alert
// with its refusal and its storage failure.
TEST_F(ReportPagesTest, InstalledBuildersAnswerThroughTheWebServer) {
    SetNumber("WebSessionLogon", 3);
    // The builders are put in place before the server starts, so the first request already finds
    // them.
    InstallReportPages();
    StartServer();
    ASSERT_TRUE(WebServerListening());
    struct Case {
        const char* url;
        const char* title;
    } cases[] = {
        {"/", "Tarnwell Ravelin Monitor Home Page - Monitoring Made Easy"},
        {"/PerfStatus.htm", "testhost - Tarnwell Ravelin Performance Monitor - Current Status"},
        {"/PerfPerfLog.twp?Redisplay=Redisplay+Report&NoLines=5",
         "testhost - Tarnwell Ravelin Performance Monitor - Performance History Report"},
        {"/PerfErrors.htm", "testhost - Tarnwell Ravelin Performance Monitor - Recent Errors"},
        {"/RVConfigCheck.htm", "Tarnwell Ravelin Performance Monitor - Verify Configuration"},
    };
    for (const Case& c : cases) {
        const std::string answer =
            Exchange(port_, std::string("GET ") + c.url + " HTTP/1.0\r\n\r\n");
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // test of the status line.
        EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << c.url << "\n" << answer.substr(0, 200);
        EXPECT_NE(answer.find(c.title), std::string::npos) << c.url;
        // Only the body is searched, since placemarkers belong to the page and not to the headers.
        EXPECT_EQ(Body(answer).find("##"), std::string::npos) << c.url;
    }
    // The page built in memory goes out byte for byte as its file form would:
    // same body, same length.
    ASSERT_EQ(BuildHome(page_), 1);
    // The same page is written to a file and rendered from there, which gives the body and length
    // to hold the server's answer against.
    WebAnswer fromFile;
    ASSERT_EQ(RenderWebPage(page_, "", fromFile), 1);
    const std::string home = Exchange(port_, "GET / HTTP/1.0\r\n\r\n");
    // Compared inside EXPECT_TRUE so that a difference prints the first 300 characters of the
    // answer and not two whole pages.
    EXPECT_TRUE(Body(home) == fromFile.body) << home.substr(0, 300);
    EXPECT_EQ(HeaderValue(home, "Content-Length"), std::to_string(fromFile.body.size()));
    // The test alert through a POST of the form as a browser sends it: the
    // session's cookie from the page, its form token in the body. Then on
    // the recent errors.
    const std::string form = Exchange(port_, "GET /RVConfigCheck.htm HTTP/1.0\r\n\r\n");
    const std::string setCookie = HeaderValue(form, "Set-Cookie");
    // A browser sends back only the name and value, so everything from the first semicolon on, the
    // cookie's attributes, is cut off.
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    const std::string marker = "name=\"hFormToken\" value=\"";
    const size_t at = form.find(marker);
    // Has to stop the test here: adding the marker's length to npos would wrap round and take the
    // token from a wrong place.
    ASSERT_NE(at, std::string::npos) << form.substr(0, 300);
    const std::string token = form.substr(at + marker.size(), kFormTokenLength);
    // The space in the button's text is sent as a plus sign, as form encoding asks. The direct
    // calls in the earlier test pass the text already decoded.
    const std::string body = "hAlertLevel=2&hTriggerAlert=Click+Here&hFormToken=" + token;
    // Content-Length is taken from the body itself, so the server knows where the body ends. The
    // cookie goes along because the token is only good with its session.
    auto post = [&](const std::string& b) {
        return Exchange(port_, "POST /RVConfigCheck.htm HTTP/1.0\r\nCookie: " + cookie +
                                   "\r\nContent-Length: " + std::to_string(b.size()) +
                                   "\r\n\r\n" + b);
    };
    // A link to the page with the same fields (what another site could make
    // a browser follow) raises nothing.
    const std::string link =
        Exchange(port_, "GET /RVConfigCheck.htm?" + body + " HTTP/1.0\r\nCookie: " + cookie +
                            "\r\n\r\n");
    EXPECT_NE(link.find("The test alert was not raised"), std::string::npos);
    EXPECT_FALSE(std::ifstream(alerts::RecordPath(1)).good());
    // The fields and the cookie are the same as in the link before, so the method alone makes the
    // difference. The refused link has not used up the token either.
    const std::string answer = post(body);
    EXPECT_NE(answer.find("The requested alert has been triggered."), std::string::npos);
    EXPECT_EQ(platform::ini::GetString(alerts::RecordPath(1), "Default", "ErrorType", ""), "15");
    // A data directory that cannot take the record (its parent is a file, so
    // even root cannot write there): the page says the alert was not stored,
    // never that it was triggered, and the rest of the page still follows.
    {
        // The good directory is kept and put back straight after the request, before any check, so
        // that the reads below and the rest of the test find the real data again.
        const std::string good = state::Settings().dataDir;
        WriteText(root_ + "/not-a-dir", "");
        state::Settings().dataDir = root_ + "/not-a-dir/data";
        const std::string failed = post(body);
        state::Settings().dataDir = good;
        EXPECT_EQ(failed.rfind("HTTP/1.0 200", 0), 0u) << failed.substr(0, 200);
        EXPECT_NE(failed.find("<b>The test alert could not be stored. Please check the monitor's "
                              "log: the data directory may be full or not writable.</b>"),
                  std::string::npos);
        EXPECT_EQ(failed.find("has been triggered"), std::string::npos);
        EXPECT_NE(failed.find("name=\"hTriggerAlert\""), std::string::npos);
        EXPECT_NE(LogText().find("NotifyError: Unable to write the error message to the file " +
                                 root_ + "/not-a-dir/data/PRF1.err"),
                  std::string::npos);
        // An alert that could not be stored must not be queued either, or the unsent list would
        // name a record that does not exist.
        EXPECT_EQ(ReadText(alerts::UnsentListPath()).find("/not-a-dir/"), std::string::npos);
    }
    {
        // The data file is shared with the server's own threads, so the builder is called under
        // the page's lock. The block ends before the next request, so the lock is not held while
        // the server answers it.
        std::lock_guard<std::recursive_mutex> lock(state::Locks().recentAlertsPage);
        ASSERT_EQ(Builders().recentErrorsData(), 1);
    }
    // Closes the circle: the alert raised through the form is now a row of the recent errors page,
    // with the error icon and its source name.
    const std::string errors = Exchange(port_, "GET /PerfErrors.htm HTTP/1.0\r\n\r\n");
    EXPECT_NE(errors.find("images/Error.bmp"), std::string::npos);
    EXPECT_NE(errors.find("Configuration Test Alert"), std::string::npos);
}

}  // namespace
}  // namespace twrv::web::testing
