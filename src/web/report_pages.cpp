// The report pages and the page frame they are written through.
#include "web/report_pages.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <unistd.h>

#include "alerts/alert_records.h"
#include "alerts/recipients.h"
#include "performance/config_status.h"
#include "performance/perf_monitor.h"
#include "performance/perf_pages.h"
#include "platform/html_escape.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "web/client_limits.h"
#include "web/web_params.h"
#include "web/web_resources.h"
#include "web/web_sessions.h"

namespace twrv::web {
namespace {

using platform::HtmlEscape;

// ---- Texts ------------------------------------------------------------------

constexpr const char* kUnableToWrite = "Unable to write to the file ";
constexpr const char* kUnableToOpen = "Unable to open the file ";
constexpr const char* kTitleLine = "<p align=\"center\"><font face=\"Arial\" size=\"4\">%s</font></p>\n";
constexpr const char* kNoErrorsRow =
    "No errors or alerts have yet been sent from this server ...";
constexpr const char* kTestAlertTitle = "Configuration Test E-mail Alert";
constexpr const char* kTestAlertSource = "Configuration Test Alert";
constexpr const char* kTestAlertInfo = "Tarnwell Test Only";
// Shown in place of fragments 80 and 81 when the test alert's record could
// not be written: nothing was queued, so nothing will be delivered.
constexpr const char* kTestAlertNotStored =
    "<tr><td colspan=\"2\" align=\"center\"><font face=\"Arial\" size=\"3\" "
    "color=\"#D3302C\"><b>The test alert could not be stored. Please check the monitor's log: "
    "the data directory may be full or not writable.</b></font></td></tr>\n";
// Shown in place of fragments 80 and 81 when the request to raise the test
// alert did not come from the page's own form (a link, another site's page).
constexpr const char* kTestAlertNotOwnForm =
    "<tr><td colspan=\"2\" align=\"center\"><font face=\"Arial\" size=\"3\" "
    "color=\"#D3302C\"><b>The test alert was not raised: the request did not come from this "
    "page's form. Use the form below.</b></font></td></tr>\n";

// Templates and fragments (resource names under templates/).
constexpr const char* kStatusTemplate = "status.htm";
constexpr const char* kPerfLogTemplate = "perflog.htm";
constexpr const char* kErrorsTemplate = "errors.htm";
constexpr const char* kConfigCheckTemplate = "configcheck.htm";
constexpr const char* kHomeTemplate = "home.htm";
constexpr const char* kGenericHeaderTemplate = "generic-header.htm";
constexpr const char* kBuiltInFooter = "builtin-footer.htm";
constexpr const char* kFragments = "strings.htm";

constexpr const char* kMonths[12] = {"Jan.", "Feb.", "March", "April", "May",  "June",
                                     "July", "August", "Sept.", "Oct.", "Nov.", "Dec."};

// Buffer limits of the settings and files read here (characters kept).
constexpr size_t kUrlPrefixLength = 99;
constexpr size_t kInstalledNamesLength = 2999;
constexpr size_t kRecordTimeLength = 259;

// Each page's header and footer name and its fallback title.
struct PageNames {
    const char* name;
    const char* title;
};
constexpr PageNames kStatusPage{"PerfStatus", "Ravelin Monitor - Current Monitoring Status"};
constexpr PageNames kPerfLogPage{"PerfPerfLog", "Ravelin Monitor - Performance Log History"};
constexpr PageNames kErrorsPage{"PerfErrors", "Ravelin Monitor - Recent Errors/Alerts"};
constexpr PageNames kConfigPage{"RVConfigCheck", "Ravelin Monitor - Verify Configuration"};
constexpr PageNames kHomePage{"RVHOME", "Ravelin Monitor Home Page"};

// ---- Template walking -------------------------------------------------------

enum class Step {
    kGo,          // placemarker done, go on
    kSkipHeader,  // skip the template up to and including ##HTML-HEADER-END##
    kStop,        // the template ends here
    kFail,        // a write failed
};
using FillFn = std::function<Step(std::string_view name, std::ostream& out)>;

bool IsPlacemarkerName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

// Copies a template, filling its placemarkers in order. False when a write
// failed.
bool WriteTemplate(std::string_view text, std::ostream& out, const FillFn& fill) {
    constexpr std::string_view kHeaderEnd = "##HTML-HEADER-END##";
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find("##", pos);
        if (open == std::string_view::npos) break;
        const size_t close = text.find("##", open + 2);
        if (close == std::string_view::npos) break;
        const std::string_view name = text.substr(open + 2, close - open - 2);
        if (!IsPlacemarkerName(name)) {
            // Two number signs of the page's own text.
            out.write(text.data() + pos, static_cast<std::streamsize>(open + 2 - pos));
            pos = open + 2;
            continue;
        }
        out.write(text.data() + pos, static_cast<std::streamsize>(open - pos));
        pos = close + 2;
        switch (fill(name, out)) {
            case Step::kGo: break;
            case Step::kSkipHeader: {
                const size_t end = text.find(kHeaderEnd, pos);
                pos = end == std::string_view::npos ? text.size() : end + kHeaderEnd.size();
                break;
            }
            case Step::kStop: return static_cast<bool>(out);
            case Step::kFail: return false;
        }
        if (!out) return false;
    }
    out.write(text.data() + pos, static_cast<std::streamsize>(text.size() - pos));
    return static_cast<bool>(out);
}

std::string_view Resource(const char* name) {
    const std::string_view* text = FindWebResource(name);
    return text ? *text : std::string_view();
}

std::string HtmlDir() { return state::Settings().htmlDir; }

// Copies a whole file to the page; false when it cannot be opened.
bool CopyFile(const std::string& path, std::ostream& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // An empty file copies nothing (and rdbuf would set failbit).
    if (in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
    return true;
}

// The values every page shares.
struct Frame {
    PageNames names;
    std::string setCookie;
};

Step Ok(std::ostream& out) { return out ? Step::kGo : Step::kFail; }

// The placemarkers common to all pages; nullopt-like kGo for unknown names
// (they are dropped).
Step FillCommon(std::string_view name, std::ostream& out, const Frame& frame) {
    const state::MonitorSettings& st = state::Settings();
    if (name == "LOCALSERVER" || name == "SERVER") {
        out << HtmlEscape(st.computerName);
    } else if (name == "CURRENTDATETIME" || name == "DATE-TIME") {
        out << LongDateText(platform::GetClock().Local());
    } else if (name == "VERSION") {
        out << VersionLine();
    } else if (name == "SESSION") {
        out << HtmlEscape(frame.setCookie);
    } else if (name == "MONITOR") {
        out << kMonitorName;
    } else if (name == "HTML-HEADER-START") {
        if (WriteReplaceableHeader(out, frame.names.name, frame.names.title))
            return out ? Step::kSkipHeader : Step::kFail;
    } else if (name == "HTML-FOOTER") {
        return WritePageFooter(out, frame.names.name) ? Step::kGo : Step::kFail;
    }
    return Ok(out);
}

void LogWriteFailure(const char* fn, const std::string& pageFile, const char* tail) {
    twRVLog_Write(1, 0, nullptr, kPagesModule, fn, "sss", kUnableToWrite, pageFile.c_str(), tail);
}

long ProductNumber(const char* name, long def) {
    long v = def;
    if (twRVREG_ReadNumber(kProductKey, name, &v, nullptr) != kRegOk) return def;
    return v;
}

long MaxStoredMsgs() {
    return alerts::BoundedRingSize(ProductNumber("MaxStoredMsgs", alerts::kDefaultMaxStoredMsgs));
}

// Runs a builder body; nothing thrown leaves it (memory running out is the
// only thing the library calls here throw).
int Guarded(const char* fn, const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kPagesModule, fn, "s",
                      "Insufficient memory available to generate the page");
    } catch (const std::exception& e) {
        twRVLog_Write(1, 0, nullptr, kPagesModule, fn, "ss", "Unable to generate the page: ",
                      e.what());
    }
    return 0;
}

// ---- Fragments ------------------------------------------------------------------

// The fragments file holds "@@<number>" lines, each followed by the text of
// that fragment up to the next such line.
const std::map<int, std::string>& Fragments() {
    static const std::map<int, std::string> table = [] {
        std::map<int, std::string> t;
        const std::string_view text = Resource(kFragments);
        int current = -1;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            end = end == std::string_view::npos ? text.size() : end + 1;
            const std::string_view line = text.substr(pos, end - pos);
            if (line.substr(0, 2) == "@@") {
                current = std::atoi(std::string(line.substr(2)).c_str());
                t[current];
            } else if (current >= 0) {
                t[current] += line;
            }
            pos = end;
        }
        return t;
    }();
    return table;
}

bool WriteFragments(std::ostream& out, std::initializer_list<int> numbers) {
    for (int n : numbers) out << PageFragment(n);
    return static_cast<bool>(out);
}

// ---- Home page ----------------------------------------------------------------------

void WriteMonitorBlock(std::ostream& out, const std::string& ini, const std::string& section,
                       const std::string& host) {
    using platform::ini::GetInt;
    using platform::ini::GetString;
    const long port = GetInt(ini, section, "Port", 0);
    const std::string name = GetString(ini, section, "RavelinMonitorName", "", 260);
    if (port == 0 || name.empty()) return;
    const std::string icon = GetString(ini, section, "Icon", "", 260);
    bool opened = false;
    for (int n = 1;; ++n) {
        const std::string num = std::to_string(n);
        const std::string report = GetString(ini, section, "ReportName" + num, "", 260);
        if (report.empty()) break;
        const std::string url = GetString(ini, section, "URLName" + num, "", 260);
        const std::string desc = GetString(ini, section, "Description" + num, "", 1000);
        if (url.empty() || desc.empty()) continue;
        if (!opened) {
            opened = true;
            out << "<table border=\"0\" cellpadding=\"2\" cellspacing=\"0\" width=\"780\">\n<tr>\n"
                   "<td width=\"32\" height=\"32\">";
            if (!icon.empty())
                out << "<img border=\"0\" src=\"images/" << HtmlEscape(icon)
                    << "\" width=\"32\" height=\"32\" alt=\"\">";
            else
                out << "&nbsp;";
            out << "</td>\n<td width=\"748\"><font face=\"Arial\" size=\"3\"><b>" << HtmlEscape(name)
                << "</b></font></td>\n</tr>\n";
        }
        char cell[64];
        std::snprintf(cell, sizeof cell, "%ld", port);
        out << "<tr>\n<td width=\"32\" align=\"right\"><img border=\"0\" "
               "src=\"images/Redbullet.gif\" width=\"12\" height=\"12\" alt=\"\"></td>\n"
            << "<td width=\"679\" height=\"21\"><FONT face=Arial size=2><a href=\"http://"
            << HtmlEscape(host) << ":" << cell << "/" << HtmlEscape(url) << "\">"
            << HtmlEscape(report) << "</a>&nbsp;-&nbsp;" << HtmlEscape(desc)
            << "</FONT></td>\n</tr>\n";
    }
    if (opened) out << "</table>\n";
}

void WriteHomeData(std::ostream& out) {
    const state::MonitorSettings& st = state::Settings();
    const std::string ini = platform::JoinPath(st.home, kMonitorListName);
    platform::ini::Document doc;
    if (!platform::ini::Load(ini, doc)) return;  // no list: no monitors, no error
    std::string host;
    if (twRVREG_ReadText(kProductKey, "WebHomeURLPrefix", host, kUrlPrefixLength + 1, nullptr) !=
        kRegOk)
        host.clear();
    if (host.size() > kUrlPrefixLength) host.resize(kUrlPrefixLength);
    if (host.empty()) host = st.computerName;
    // The names of "Installed" as far as they fit the list buffer (each name
    // and its terminator).
    size_t used = 0;
    for (const platform::ini::Entry& e : doc.SectionEntries("Installed")) {
        used += e.key.size() + 1;
        if (used > kInstalledNamesLength) break;
        WriteMonitorBlock(out, ini, e.key, host);
    }
}

// ---- Recent errors --------------------------------------------------------------------

std::string RecentErrorsDataPath() { return platform::JoinPath(HtmlDir(), kRecentErrorsDataName); }

const char* ErrorIcon(long type) {
    switch (type) {
        case 1: return "images/Disk.bmp";
        case 2: return "images/Monitor.bmp";
        case 4: return "images/File.bmp";
        case 8: return "images/Counter.bmp";
        case 15:
        case 16: return "images/Error.bmp";
        default: return nullptr;
    }
}

// ---- Configuration check ----------------------------------------------------------------

uint32_t ParseLevelBits(const std::string& parameters) {
    std::string value;
    if (!GetParameterValue(parameters, "hAlertLevel", value)) return 1;
    const unsigned long long v = std::strtoull(value.c_str(), nullptr, 10);
    const uint32_t bits = static_cast<uint32_t>(v);
    return bits == 0 ? 1 : bits;
}

// 1 when the test alert's record was written (and queued), 0 when not.
int RaiseTestAlert(uint32_t levelBits) {
    const std::string& server = state::Settings().computerName;
    std::string message = "*** Test Message *** This is a test alert generated by the Tarnwell "
                          "Ravelin Performance Monitor on " +
                          server + ", alert level " + std::to_string(AlertLevelNumber(levelBits)) +
                          ". No action need be taken in response to this message ...";
    return alerts::NotifyError(alerts::kErrorTypeTest, levelBits, 0, kTestAlertTitle,
                               kTestAlertSource, message, kTestAlertInfo, nullptr, nullptr, 0);
}

// One row of the configuration status: the red bullet and the text.
void WriteIssueRow(std::ostream& out, std::string_view text) {
    out << "<tr><td width=\"40\" align=\"right\"><img border=\"0\" "
           "src=\"images/Redbullet.gif\" width=\"12\" height=\"12\" alt=\"\"></td><td "
           "width=\"735\"><font face=\"Arial\" size=\"2\">"
        << HtmlEscape(text) << "</font></td></tr>\n";
}

void WriteConfigurationStatus(std::ostream& out) {
    // Alerts that reach nobody are a configuration issue of their own, listed
    // under Configuration Status whether or not the checks have problems.
    const bool nobodyNotified = !alerts::AnyoneReceivesAlerts();
    const std::string path = performance::ConfigStatusFilePath();
    std::unique_lock<std::recursive_mutex> lock(state::Locks().sharedState);
    platform::ini::Document doc;
    if (!platform::ini::Load(path, doc)) {
        lock.unlock();
        WriteFragments(out, {139});
        if (nobodyNotified)
            WriteIssueRow(out, alerts::kNobodyNotifiedText);
        else
            WriteFragments(out, {82});
        return;
    }
    WriteFragments(out, {99, 100});
    const std::string* none = doc.Find(performance::kConfigStatusSection, "NoConfigValues");
    if (none && !none->empty()) {
        WriteFragments(out, {102});
    } else {
        int n = 1;
        for (;; ++n) {
            const std::string* title =
                doc.Find(performance::kConfigStatusSection, "Title" + std::to_string(n));
            if (!title || title->empty()) break;
            if (n == 1) WriteFragments(out, {104});
            WriteIssueRow(out, *title);
        }
        if (n == 1) WriteFragments(out, {101});
    }
    WriteFragments(out, {103, 105, 126});
    lock.unlock();
    if (nobodyNotified) {
        WriteFragments(out, {139});
        WriteIssueRow(out, alerts::kNobodyNotifiedText);
    }
}

// The end of a page written to its stream: logs and returns 0 when anything
// failed.
int EndPage(const std::ostream& out, bool written, const std::string& pageName, const char* fn,
            const char* tail) {
    if (written && out) return 1;
    LogWriteFailure(fn, pageName, tail);
    return 0;
}

// A builder's file form: the page built in memory, then written in one go.
int ToPageFile(const std::string& pageFile, const char* fn, const char* failText,
               const char* tail, const std::function<int(std::ostream&)>& build) {
    std::ostringstream page;
    if (build(page) != 1) return 0;
    if (WritePageFile(pageFile, page.view())) return 1;
    twRVLog_Write(1, 0, nullptr, kPagesModule, fn, "sss", failText, pageFile.c_str(), tail);
    return 0;
}

}  // namespace

// ---- Page frame -------------------------------------------------------------------------

const char* DaySuffix(int day) {
    switch (day) {
        case 1:
        case 21:
        case 31: return "st";
        case 2:
        case 22: return "nd";
        case 3:
        case 23: return "rd";
        default: return "th";
    }
}

std::string LongDateText(const platform::LocalTime& t) {
    const int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d%s %s %04d at %02d:%02d:%02d", t.day, DaySuffix(t.day),
                  kMonths[month - 1], t.year, t.hour, t.minute, t.second);
    return buf;
}

std::string VersionLine() { return std::string("Version ") + kVersionNumber; }

bool WriteReplaceableHeader(std::ostream& out, std::string_view headerName,
                            std::string_view title) {
    const std::string dir = HtmlDir();
    if (CopyFile(platform::JoinPath(dir, std::string(headerName) + "-HEADER.htm"), out))
        return true;
    if (CopyFile(platform::JoinPath(dir, "RV-HEADER.htm"), out)) {
        char line[400];
        std::snprintf(line, sizeof line, kTitleLine, std::string(title).c_str());
        out << line;
        return true;
    }
    return false;
}

bool WritePageFooter(std::ostream& out, std::string_view footerName) {
    const std::string dir = HtmlDir();
    if (!CopyFile(platform::JoinPath(dir, std::string(footerName) + "-FOOTER.htm"), out) &&
        !CopyFile(platform::JoinPath(dir, "RV-FOOTER.htm"), out))
        out << Resource(kBuiltInFooter);
    return static_cast<bool>(out);
}

bool WriteGenericHeader(std::ostream& out, const GenericHeader& header) {
    const Frame frame{{header.headerName.c_str(), header.title.c_str()}, {}};
    return WriteTemplate(Resource(kGenericHeaderTemplate), out,
                         [&](std::string_view name, std::ostream& o) {
                             if (name == "DESC_TITLE") o << HtmlEscape(header.descTitle);
                             else if (name == "DESC-TEXT") o << HtmlEscape(header.descText);
                             else if (name == "VERSION") o << kVersionNumber;
                             else return FillCommon(name, o, frame);
                             return Ok(o);
                         });
}

std::string_view PageFragment(int number) {
    const auto& t = Fragments();
    const auto it = t.find(number);
    return it == t.end() ? std::string_view() : std::string_view(it->second);
}

int AlertLevelNumber(uint32_t levelBits) {
    for (int n = 1; n <= 9; ++n)
        if (levelBits == (1u << (n - 1))) return n;
    return 10;
}

// ---- Builders ------------------------------------------------------------------------------

namespace {
constexpr const char* kHomeFn = "BuildHome";
constexpr const char* kHomeTail = " whilst generating the RV home page";
constexpr const char* kStatusFn = "BuildHTMLStatusFile";
constexpr const char* kStatusTail = " whilst generating the HTML status page";
constexpr const char* kPerfLogFn = "BuildHTMLPerformanceLoggingFile";
constexpr const char* kPerfLogTail = " whilst generating the Performance Log page";
constexpr const char* kErrorsFn = "BuildCompleteHTMLErrorFile";
constexpr const char* kConfigFn = "BuildHTMLConfigCheck";
constexpr const char* kConfigTail = " whilst generating the Configuration Status page";
}  // namespace

int BuildHome(std::ostream& out, const std::string& pageName) {
    static constexpr const char* kFn = kHomeFn;
    static constexpr const char* kTail = kHomeTail;
    return Guarded(kFn, [&] {
        const Frame frame{kHomePage, {}};
        const bool ok = WriteTemplate(Resource(kHomeTemplate), out,
                                      [&](std::string_view name, std::ostream& o) {
            if (name == "GENERIC-HEADER")
                return WriteGenericHeader(o, GenericHeader{kHomePage.name, kHomePage.title,
                                                           "Welcome to Tarnwell.",
                                                           "Available reports are listed below"})
                           ? Step::kGo
                           : Step::kFail;
            if (name == "DATA") {
                WriteHomeData(o);
                return Ok(o);
            }
            return FillCommon(name, o, frame);
        });
        return EndPage(out, ok, pageName, kFn, kTail);
    });
}

int BuildHTMLStatusFile(std::ostream& out, const std::string& pageName, int autoRefresh,
                        const std::string&, const std::string& setCookie) {
    static constexpr const char* kFn = kStatusFn;
    static constexpr const char* kTail = kStatusTail;
    return Guarded(kFn, [&] {
        const Frame frame{kStatusPage, setCookie};
        long refresh = ProductNumber("WebJSRefreshTime", 0);
        if (refresh <= 0) refresh = 15;
        const bool ok = WriteTemplate(Resource(kStatusTemplate), out,
                                      [&](std::string_view name, std::ostream& o) {
            if (name == "UPDATEINTERVAL") {
                o << static_cast<long long>(refresh) * 1000;
            } else if (name == "REFRESHCLICKED") {
                if (autoRefresh == 1) o << "CHECKED";
            } else if (name == "DATA") {
                performance::PerformancePageRequest req{&o, 0, performance::kPageModeStatus};
                if (performance::PerformanceCounter(&req) != 1) return Step::kFail;
            } else {
                return FillCommon(name, o, frame);
            }
            return Ok(o);
        });
        return EndPage(out, ok, pageName, kFn, kTail);
    });
}

int BuildHTMLPerformanceLoggingFile(std::ostream& out, const std::string& pageName,
                                    long records, const std::string&,
                                    const std::string& setCookie) {
    static constexpr const char* kFn = kPerfLogFn;
    static constexpr const char* kTail = kPerfLogTail;
    return Guarded(kFn, [&] {
        const Frame frame{kPerfLogPage, setCookie};
        const bool ok = WriteTemplate(Resource(kPerfLogTemplate), out,
                                      [&](std::string_view name, std::ostream& o) {
            if (name == "DATA") {
                performance::PerformancePageRequest req{&o, records, performance::kPageModeLog};
                return performance::PerformanceCounter(&req) == 1 ? Step::kGo : Step::kFail;
            }
            return FillCommon(name, o, frame);
        });
        return EndPage(out, ok, pageName, kFn, kTail);
    });
}

int BuildCompleteHTMLErrorFile(std::ostream& out, const std::string& pageName,
                               const std::string&, const std::string& setCookie) {
    static constexpr const char* kFn = kErrorsFn;
    try {
        std::lock_guard<std::recursive_mutex> lock(state::Locks().recentAlertsPage);
        const std::string data = RecentErrorsDataPath();
        // A data file removed since the last rebuild (a cleaned HTML
        // directory) is rebuilt rather than leaving the page unavailable
        // until the next alert.
        if (::access(data.c_str(), F_OK) != 0) BuildHTMLErrorFile();
        std::ifstream in(data, std::ios::binary);
        if (!in) {
            twRVLog_Write(1, 0, nullptr, kPagesModule, kFn, "sss",
                          "Unable to generate because the data file ", data.c_str(),
                          " does not exist");
            return 0;
        }
        const Frame frame{kErrorsPage, setCookie};
        const long maxStored = MaxStoredMsgs();
        bool ok = WriteTemplate(Resource(kErrorsTemplate), out,
                                [&](std::string_view name, std::ostream& o) {
                                    if (name == "NO-ERRORS") {
                                        o << maxStored;
                                        return Ok(o);
                                    }
                                    return FillCommon(name, o, frame);
                                });
        if (ok && in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
        if (!ok || !out) {
            twRVLog_Write(1, 0, nullptr, kPagesModule, kFn, "ss", kUnableToOpen,
                          pageName.c_str());
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kPagesModule, kFn, "s",
                      "Insufficient memory available to read inbound file");
    } catch (const std::exception& e) {
        twRVLog_Write(1, 0, nullptr, kPagesModule, kFn, "ss", "Unable to generate the page: ",
                      e.what());
    }
    return 0;
}

namespace {

// Whether the request to raise the test alert was sent by the page's own
// form: a POST carrying the form token of the browser's session. A link or
// another site's page (which a browser on the access list would follow)
// raises nothing; one line (within the client's log limit) says why.
bool SentByOwnForm(const std::string& parameters, bool posted, const std::string& address,
                   const std::string& setCookie) {
    std::string token;
    const bool hasToken = GetParameterValue(parameters, kFormTokenField, token);
    const char* problem = "";
    if (SubmittedByOwnForm(posted, setCookie, address, hasToken ? &token : nullptr, &problem))
        return true;
    ClientLog(address, 1, kPagesModule, kConfigFn, "sssss",
              "A request to raise the test alert from ", address,
              " was not sent by the configuration check page's own form", problem,
              "; no alert was raised");
    return false;
}

}  // namespace

int BuildHTMLConfigCheck(std::ostream& out, const std::string& pageName,
                         const std::string& parameters, const std::string& clientAddress,
                         const std::string& setCookie, bool posted) {
    static constexpr const char* kFn = kConfigFn;
    static constexpr const char* kTail = kConfigTail;
    return Guarded(kFn, [&] {
        std::string trigger;
        const bool asked = GetParameterValue(parameters, "hTriggerAlert", trigger);
        const bool raise = asked && SentByOwnForm(parameters, posted, clientAddress, setCookie);
        const bool stored = raise && RaiseTestAlert(ParseLevelBits(parameters)) == 1;

        const Frame frame{kConfigPage, setCookie};
        bool ok = WriteTemplate(Resource(kConfigCheckTemplate), out,
                                [&](std::string_view name, std::ostream& o) {
                                    if (name == "HTML-FOOTER") return Step::kStop;
                                    return FillCommon(name, o, frame);
                                });
        if (ok) {
            if (stored) {
                WriteFragments(out, {80, 81});
            } else if (raise) {
                out << kTestAlertNotStored;
                WriteFragments(out, {81});
            } else if (asked) {
                out << kTestAlertNotOwnForm;
                WriteFragments(out, {81});
            }
            WriteConfigurationStatus(out);
            WriteFragments(out, {127, 128, 129, 130, 131, 132, 133});
            // The session's form token, which a submission must carry back.
            const std::string token = SessionFormToken(setCookie, clientAddress);
            if (!token.empty())
                out << "<tr style=\"display:none\"><td>" << FormTokenInput(token) << "</td></tr>\n";
            WriteFragments(out, {137});
            ok = WritePageFooter(out, kConfigPage.name);
            out << "</BODY>\n</HTML>\n";
        }
        return EndPage(out, ok, pageName, kFn, kTail);
    });
}

int BuildHome(const std::string& pageFile) {
    return ToPageFile(pageFile, kHomeFn, kUnableToWrite, kHomeTail,
                      [&](std::ostream& out) { return BuildHome(out, pageFile); });
}

int BuildHTMLStatusFile(const std::string& pageFile, int autoRefresh,
                        const std::string& clientAddress, const std::string& setCookie) {
    return ToPageFile(pageFile, kStatusFn, kUnableToWrite, kStatusTail, [&](std::ostream& out) {
        return BuildHTMLStatusFile(out, pageFile, autoRefresh, clientAddress, setCookie);
    });
}

int BuildHTMLPerformanceLoggingFile(const std::string& pageFile, long records,
                                    const std::string& clientAddress,
                                    const std::string& setCookie) {
    return ToPageFile(pageFile, kPerfLogFn, kUnableToWrite, kPerfLogTail, [&](std::ostream& out) {
        return BuildHTMLPerformanceLoggingFile(out, pageFile, records, clientAddress, setCookie);
    });
}

int BuildCompleteHTMLErrorFile(const std::string& pageFile, const std::string& clientAddress,
                               const std::string& setCookie) {
    return ToPageFile(pageFile, kErrorsFn, kUnableToOpen, "", [&](std::ostream& out) {
        return BuildCompleteHTMLErrorFile(out, pageFile, clientAddress, setCookie);
    });
}

int BuildHTMLConfigCheck(const std::string& pageFile, const std::string& parameters,
                         const std::string& clientAddress, const std::string& setCookie,
                         bool posted) {
    return ToPageFile(pageFile, kConfigFn, kUnableToWrite, kConfigTail, [&](std::ostream& out) {
        return BuildHTMLConfigCheck(out, pageFile, parameters, clientAddress, setCookie, posted);
    });
}

int BuildHTMLErrorFile() {
    static constexpr const char* kFn = "BuildHTMLErrorFile";
    return Guarded(kFn, [&] {
        std::lock_guard<std::recursive_mutex> lock(state::Locks().recentAlertsPage);
        const std::string path = RecentErrorsDataPath();
        // Written beside the file and renamed over it, so a page copied at
        // any moment (or after a crash) is a whole table.
        const std::string temp = path + ".new";
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            twRVLog_Write(1, 0, nullptr, kPagesModule, kFn, "ss", kUnableToOpen, path.c_str());
            return 0;
        }
        out << "<div align=\"center\">\n<table border=\"0\" cellpadding=\"5\" cellspacing=\"0\" "
               "width=\"93%\" height=\"67\">\n<tr>\n"
               "<td width=\"4%\"><b><i><font face=\"Arial\" size=\"2\">&nbsp;</font></i></b></td>\n"
               "<td width=\"14%\"><b><i><font face=\"Arial\" size=\"2\">Date/Time</font></i></b></td>\n"
               "<td width=\"18%\"><b><i><font face=\"Arial\" size=\"2\">Source/Title&nbsp;</font></i></b></td>\n"
               "<td width=\"74%\"><b><i><font face=\"Arial\" size=\"2\">Details or Message</font></i></b></td>\n"
               "</tr>\n<tr>\n<td width=\"4%\"></td>\n<td width=\"14%\"></td>\n"
               "<td width=\"18%\"></td>\n<td width=\"74%\"></td>\n</tr>\n";
        const long newest = alerts::RingPosition();
        const long maxStored = MaxStoredMsgs();
        if (newest <= 0) {
            out << "<tr>\n<td width=\"4%\"></td>\n<td width=\"14%\"></td>\n<td width=\"18%\"></td>\n"
                   "<td width=\"74%\"><i><font face=\"Arial\" size=\"2\">"
                << kNoErrorsRow << "</font></i></td>\n</tr>\n";
        } else {
            // The records that exist, from one listing of the data directory,
            // rather than an open of every number of the ring.
            for (const long n : alerts::ExistingRecordNumbers(newest, maxStored)) {
                WritePageDetail_Error(out, alerts::RecordPath(n));
            }
        }
        out << "</table>\n</div>\n";
        WritePageFooter(out, kErrorsPage.name);
        out << "</body>\n</html>\n";
        out.close();
        if (!out || std::rename(temp.c_str(), path.c_str()) != 0) {
            std::remove(temp.c_str());
            twRVLog_Write(1, 0, nullptr, kPagesModule, kFn, "ss", kUnableToOpen, path.c_str());
            return 0;
        }
        return 1;
    });
}

int WritePageDetail_Error(std::ostream& data, const std::string& recordPath) {
    platform::ini::Document record;
    if (!platform::ini::Load(recordPath, record)) return 0;
    const char* section = alerts::kRecordSection;
    const std::string* timeValue = record.Find(section, "Time");
    if (!timeValue || timeValue->empty()) return 0;
    std::string time = *timeValue;
    if (time.size() > kRecordTimeLength) time.resize(kRecordTimeLength);
    std::string source;
    if (const std::string* app = record.Find(section, "AppName"); app && !app->empty())
        source = *app;
    else if (const std::string* title = record.Find(section, "ErrorTitle"))
        source = *title;
    std::string message;
    if (const std::string* m = record.Find(section, "Message")) message = *m;
    // The message is read with room for its recorded size and a margin.
    if (const std::string* size = record.Find(section, "MessageSize")) {
        const long n = platform::ini::ParseInt(*size);
        if (n >= 0 && message.size() > static_cast<size_t>(n) + 4)
            message.resize(static_cast<size_t>(n) + 4);
    }
    const std::string* typeText = record.Find(section, "ErrorType");
    const char* icon = ErrorIcon(typeText ? platform::ini::ParseInt(*typeText) : 0);
    data << "<tr>\n<td width=\"4%\" valign=\"top\">";
    if (icon)
        data << "<img border=\"0\" src=\"" << icon << "\" width=\"32\" height=\"32\" alt=\"\">";
    data << "</td>\n<td width=\"14%\" valign=\"top\"><font face=\"Arial\" size=\"2\">"
         << HtmlEscape(time) << "</font></td>\n"
         << "<td width=\"18%\" valign=\"top\"><b><font face=\"Arial\" size=\"2\">"
         << HtmlEscape(source) << "</font></b></td>\n"
         << "<td width=\"74%\" valign=\"top\"><font face=\"Arial\" size=\"2\">"
         << HtmlEscape(message) << "</font></td>\n</tr>\n";
    return data ? 1 : 0;
}

// ---- Installation --------------------------------------------------------------------------

PageBuilders ReportPageBuilders() {
    PageBuilders b;
    // The routing gives every page a stream; the page goes out from memory.
    b.home = [](const PageRequest& r) { return r.out ? BuildHome(*r.out, r.pageFile) : 0; };
    b.status = [](const PageRequest& r) {
        return r.out ? BuildHTMLStatusFile(*r.out, r.pageFile, r.autoRefresh, r.clientAddress,
                                           r.setCookie)
                     : 0;
    };
    b.performanceLog = [](const PageRequest& r) {
        return r.out ? BuildHTMLPerformanceLoggingFile(*r.out, r.pageFile, r.records,
                                                       r.clientAddress, r.setCookie)
                     : 0;
    };
    b.recentErrors = [](const PageRequest& r) {
        return r.out ? BuildCompleteHTMLErrorFile(*r.out, r.pageFile, r.clientAddress, r.setCookie)
                     : 0;
    };
    b.configCheck = [](const PageRequest& r) {
        return r.out ? BuildHTMLConfigCheck(*r.out, r.pageFile, r.parameters, r.clientAddress,
                                            r.setCookie, r.posted)
                     : 0;
    };
    b.recentErrorsData = [] { return BuildHTMLErrorFile(); };
    b.genericHeader = [](std::ostream& out, const GenericHeader& h) {
        try {
            return WriteGenericHeader(out, h);
        } catch (const std::exception&) {
            return false;
        }
    };
    b.footer = [](std::ostream& out, std::string_view name) {
        try {
            return WritePageFooter(out, name);
        } catch (const std::exception&) {
            return false;
        }
    };
    return b;
}

void InstallReportPages() { InstallPageBuilders(ReportPageBuilders()); }

}  // namespace twrv::web
