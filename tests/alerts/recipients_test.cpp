// Recipient selection: level masks, weekly schedules on the movable clock,
// the "~" form of own-server e-mail entries, list limits and the tokenizer.
#include "alerts/recipients.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace {

using namespace twrv::alerts;
namespace fs = std::filesystem;

// A fresh instance root with its own store and log, local time in UTC and a
// clock the test sets.
class RecipientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv_recipients_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
        twrv::log::SetSyslogEnabled(false);
        logPath_ = root_ + "/test.log";
        ASSERT_NE(twRVLog_SetFile(logPath_.c_str()), 0);
        twRVLog_SetLevel(5);
        clock_ = std::make_shared<twrv::platform::ManualClock>();
        twrv::platform::SetClock(clock_);
        SetTime(3, 12, 0);
    }
    void TearDown() override {
        twrv::platform::SetClock(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Sets the clock to a day of the week (0 Sunday) of the week of
    // Sunday 4 January 2026, at the given time.
    void SetTime(int weekday, int hour, int minute, int second = 0) {
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 0;
        tm.tm_mday = 4 + weekday;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        clock_->SetNow(timegm(&tm));
        ASSERT_EQ(twrv::platform::GetClock().Local().weekday, weekday);
    }

    void Text(const std::string& name, const std::string& value) {
        ASSERT_EQ(twRVREG_WriteText(ContactsKeyPath().c_str(), name.c_str(), value.c_str()), 0);
    }
    void Number(const std::string& name, long value) {
        ASSERT_EQ(twRVREG_WriteNumber(ContactsKeyPath().c_str(), name.c_str(), value), 0);
    }
    void EMail(int n, const std::string& address, long level) {
        Text("EMail" + std::to_string(n), address);
        Number("EMailLevel" + std::to_string(n), level);
    }
    void NetSend(int n, const std::string& name, long level) {
        Text("NetSend" + std::to_string(n), name);
        Number("NetSendLevel" + std::to_string(n), level);
    }
    void Schedule(const std::string& base, int n, const std::string& mask,
                  const std::string& start, const std::string& end) {
        Text(base + "Mask" + std::to_string(n), mask);
        Text(base + "StartTime" + std::to_string(n), start);
        Text(base + "EndTime" + std::to_string(n), end);
    }

    std::string List(uint32_t mask, int channel, size_t size = kRecipientListSize,
                     int* count = nullptr) {
        std::string list;
        const int n = BuildRecipientList(mask, channel, list, size);
        if (count) *count = n;
        return list;
    }

    std::string Log() {
        std::ifstream in(logPath_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string root_;
    std::string logPath_;
    std::shared_ptr<twrv::platform::ManualClock> clock_;
};

TEST_F(RecipientsTest, LevelMaskSelectsEntriesAnd1023SelectsAll) {
    NetSend(1, "six", 6);
    NetSend(2, "three", 3);
    NetSend(3, "none", 0);
    NetSend(4, "level20", 1 << 19);
    struct Case {
        uint32_t mask;
        const char* expected;
        int count;
    } cases[] = {
        {4, "six", 1},
        {1, "three", 1},
        {2, "six,three", 2},
        {1 << 19, "level20", 1},
        {1023, "six,three,none,level20", 4},
        {1 << 20, "", 0},
        {0, "", 0},
    };
    for (const Case& c : cases) {
        int count = -1;
        EXPECT_EQ(List(c.mask, kChannelNetSend, kRecipientListSize, &count), c.expected)
            << "mask " << c.mask;
        EXPECT_EQ(count, c.count) << "mask " << c.mask;
    }
    // The other channel has its own entries.
    EXPECT_EQ(List(1023, kChannelEMail), "");
}

// Whether any alert reaches anyone: recipients of either channel, or an
// alert-engine entry, each read by the rules its own list is read by.
TEST_F(RecipientsTest, AnyoneReceivesAlertsOnlyWhenAnEntryHasALevel) {
    const std::string engine = std::string(kProductKey) + "\\AlertEngine";
    struct Value {
        const char* key;  // "c" Contacts, "e" the alert engine
        const char* name;
        const char* text;  // nullptr: the number
        long number;
    };
    struct Case {
        const char* what;
        std::vector<Value> values;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"an empty store", {}, false},
        {"an e-mail recipient", {{"c", "EMail1", "a@x", 0}, {"c", "EMailLevel1", nullptr, 1}}, true},
        {"a level beyond the ten of the page",
         {{"c", "NetSend1", "ops", 0}, {"c", "NetSendLevel1", nullptr, 1 << 19}}, true},
        {"level 0 receives nothing",
         {{"c", "EMail1", "a@x", 0}, {"c", "EMailLevel1", nullptr, 0}}, false},
        {"an address without a level", {{"c", "EMail1", "a@x", 0}}, false},
        {"a gap ends the recipients",
         {{"c", "EMail2", "b@x", 0}, {"c", "EMailLevel2", nullptr, 1}}, false},
        {"an engine entry",
         {{"e", "ScriptSysLogLevel1", nullptr, 4}, {"e", "ScriptSysLog1", "/etc/x.tmp", 0}}, true},
        {"an engine level without its file", {{"e", "ScriptHTTPLevel1", nullptr, 4}}, false},
        {"a later engine entry after one with level 0",
         {{"e", "ScriptCMDLevel1", nullptr, 0}, {"e", "ScriptCMD1", "/bin/true", 0},
          {"e", "ScriptCMDLevel2", nullptr, 2}, {"e", "ScriptCMD2", "/bin/true", 0}},
         true},
    };
    for (const Case& c : cases) {
        twRVREG_DeleteSubKey(kProductKey, "Contacts", 0);
        twRVREG_DeleteSubKey(kProductKey, "AlertEngine", 0);
        for (const Value& v : c.values) {
            const std::string key = *v.key == 'c' ? ContactsKeyPath() : engine;
            if (v.text)
                ASSERT_EQ(twRVREG_WriteText(key.c_str(), v.name, v.text), 0);
            else
                ASSERT_EQ(twRVREG_WriteNumber(key.c_str(), v.name, v.number), 0);
        }
        EXPECT_EQ(AnyoneReceivesAlerts(), c.expected) << c.what;
    }
}

TEST_F(RecipientsTest, GapInNumberingEndsTheList) {
    EMail(1, "a@x", 1);
    EMail(2, "b@x", 1);
    Number("EMailLevel3", 1);  // level without its address: entry 3 is missing
    EMail(4, "d@x", 1);
    EXPECT_EQ(List(1, kChannelEMail), "a@x,b@x");

    // An entry that exists with an empty text does not end the list (it adds
    // an empty entry, which the tokenizer passes over).
    Text("EMail3", "");
    int count = 0;
    EXPECT_EQ(List(1, kChannelEMail, kRecipientListSize, &count), "a@x,b@x,,d@x");
    EXPECT_EQ(count, 4);
}

TEST_F(RecipientsTest, OwnServerEntriesUseTheTildeForm) {
    EMail(1, "plain@x", 1);
    EMail(2, "own@x", 1);
    Text("EMailServer2", "mail.example");
    EMail(3, "full@x", 1);
    Text("EMailServer3", "smtp.example");
    Text("EMailSender3", "monitor@example");
    Number("EMailPortNo3", 2525);
    EMail(4, "empty-sender@x", 1);
    Text("EMailServer4", "s4");
    Text("EMailSender4", "");
    Number("EMailPortNo4", 0);  // no TCP port: the SMTP port instead
    EMail(5, "no-server@x", 1);
    Text("EMailServer5", "");
    Text("EMailSender5", "ignored@x");

    EXPECT_EQ(List(1, kChannelEMail),
              "plain@x,own@x~mail.example~<NONE>~25,full@x~smtp.example~monitor@example~2525,"
              "empty-sender@x~s4~<NONE>~25,no-server@x");
}

TEST_F(RecipientsTest, EntriesThatDoNotFitAreSkippedWithAWarning) {
    NetSend(1, "aaaa", 1);
    NetSend(2, "bbbbbbbb", 1);
    NetSend(3, "cc", 1);
    int count = 0;
    // 4 + 3 < 12 fits; 4 + 8 + 3 does not; 4 + 2 + 3 fits again.
    EXPECT_EQ(List(1, kChannelNetSend, 12, &count), "aaaa,cc");
    EXPECT_EQ(count, 2);
    EXPECT_NE(Log().find("Unable to notify bbbbbbbb - too many users specified"),
              std::string::npos);

    // The "~" form needs its fields plus 20.
    EMail(1, "a@x", 1);
    Text("EMailServer1", "srv");
    EXPECT_EQ(List(1, kChannelEMail, 3 + 3 + 6 + 20), "");
    EXPECT_EQ(List(1, kChannelEMail, 3 + 3 + 6 + 21), "a@x~srv~<NONE>~25");
}

TEST_F(RecipientsTest, UnreadableOrAmbiguousEntriesAreSkippedNotFatal) {
    NetSend(1, std::string(300, 'n'), 1);   // longer than 259
    NetSend(2, "two,three", 1);             // would read back as two names
    EMail(1, "a~b@x", 1);                   // would read back as an own server
    EMail(2, "ok@x", 1);
    EMail(3, "srv@x", 1);
    Text("EMailServer3", "evil,host");
    NetSend(3, "after", 1);
    EXPECT_EQ(List(1, kChannelNetSend), "after");
    EXPECT_EQ(List(1, kChannelEMail), "ok@x");
    const std::string log = Log();
    EXPECT_NE(log.find("Unable to read recipient entry NetSend1"), std::string::npos);
    EXPECT_NE(log.find("Unable to notify two,three - the entry holds a list separator"),
              std::string::npos);
}

TEST_F(RecipientsTest, ScheduleWindows) {
    const char* kKey = "Software\\Test\\Schedules";
    struct Case {
        const char* mask;
        const char* start;
        const char* end;
        int weekday, hour, minute, second;
        int expected;
    } cases[] = {
        // Working hours, Monday to Friday.
        {"0111110", "08:00", "17:00", 3, 12, 0, 0, 1},
        {"0111110", "08:00", "17:00", 0, 12, 0, 0, 0},   // Sunday
        {"0111110", "08:00", "17:00", 3, 17, 30, 0, 0},  // after the window
        {"0111110", "08:00", "17:00", 3, 7, 59, 59, 0},
        {"0111110", "08:00", "17:00", 3, 8, 0, 0, 1},    // bounds included
        {"0111110", "08:00", "17:00", 3, 17, 0, 59, 1},  // end keeps the seconds of now
        {"0111110", "08:00", "17:00", 3, 17, 1, 0, 0},
        // Across midnight, Monday only: Monday 22:00 to Tuesday 06:00.
        {"0100000", "22:00", "06:00", 2, 3, 0, 0, 1},    // yesterday's window
        {"0100000", "22:00", "06:00", 1, 3, 0, 0, 0},    // Sunday's window is off
        {"0100000", "22:00", "06:00", 1, 23, 0, 0, 1},
        {"0100000", "22:00", "06:00", 2, 6, 0, 0, 1},
        {"0100000", "22:00", "06:00", 2, 6, 1, 0, 0},
        {"0100000", "22:00", "06:00", 2, 23, 0, 0, 0},
        // Saturday night reaches into Sunday: the week wraps.
        {"0000001", "22:00", "06:00", 0, 2, 0, 0, 1},
        {"0000001", "22:00", "06:00", 6, 2, 0, 0, 0},
        // Equal hours do not cross midnight: 10:30 to 10:15 is empty.
        {"1111111", "10:30", "10:15", 3, 10, 20, 0, 0},
        {"1111111", "10:30", "10:15", 3, 10, 31, 0, 0},
        {"1111111", "10:30", "10:15", 3, 22, 0, 0, 0},
        // No day enabled; a short mask disables the days past its end.
        {"0000000", "00:00", "23:59", 3, 12, 0, 0, 0},
        {"01", "00:00", "23:59", 1, 12, 0, 0, 1},
        {"01", "00:00", "23:59", 2, 12, 0, 0, 0},
        {"1111111", "8", "9:x", 3, 8, 30, 0, 1},         // missing minutes read as 0
        {"1111111", "ab:cd", "xy", 3, 0, 0, 5, 1},       // not numbers: midnight
        {"1111111", "ab:cd", "xy", 3, 0, 1, 0, 0},
        // Incomplete schedules are always on duty.
        {"", "08:00", "09:00", 3, 12, 0, 0, 1},
        {"0000000", "", "09:00", 3, 12, 0, 0, 1},
        {"0000000", "08:00", "", 3, 12, 0, 0, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(twRVREG_WriteText(kKey, "ScriptCMDMask1", c.mask), 0);
        ASSERT_EQ(twRVREG_WriteText(kKey, "ScriptCMDStartTime1", c.start), 0);
        ASSERT_EQ(twRVREG_WriteText(kKey, "ScriptCMDEndTime1", c.end), 0);
        SetTime(c.weekday, c.hour, c.minute, c.second);
        EXPECT_EQ(CheckSchedule(kKey, "ScriptCMD", 1), c.expected)
            << c.mask << " " << c.start << "-" << c.end << " on day " << c.weekday << " at "
            << c.hour << ":" << c.minute << ":" << c.second;
    }
    // Missing values (and a schedule of another entry number) mean no schedule.
    EXPECT_EQ(CheckSchedule(kKey, "ScriptCMD", 2), 1);
    EXPECT_EQ(CheckSchedule("Software\\Test\\Nothing", "Email", 1), 1);
}

TEST_F(RecipientsTest, SchedulesFilterEachChannelByItsOwnBaseName) {
    EMail(1, "day@x", 1);
    Schedule("Email", 1, "0111110", "08:00", "17:00");
    EMail(2, "always@x", 1);
    NetSend(1, "night", 1);
    Schedule("NetSend", 1, "1111111", "22:00", "06:00");

    SetTime(3, 12, 0);
    EXPECT_EQ(List(1, kChannelEMail), "day@x,always@x");
    EXPECT_EQ(List(1, kChannelNetSend), "");
    // 1023 selects every level but does not override the schedule.
    SetTime(3, 23, 0);
    EXPECT_EQ(List(1023, kChannelEMail), "always@x");
    EXPECT_EQ(List(1023, kChannelNetSend), "night");
}

TEST_F(RecipientsTest, NextListEntryWalksTheList) {
    struct Case {
        const char* list;
        std::vector<std::string> entries;
    } cases[] = {
        {"a,b", {"a", "b"}},
        {"", {}},
        {",,,", {}},
        {",,a,,\r\nb\r", {"a", "b"}},
        {"x@y~srv~<NONE>~25,plain", {"x@y~srv~<NONE>~25", "plain"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        std::string entry;
        size_t pos = 0;
        for (int guard = 0; guard < 10; ++guard) {
            pos = NextListEntry(c.list, pos, entry);
            if (entry.empty()) break;
            got.push_back(entry);
        }
        EXPECT_EQ(got, c.entries) << c.list;
    }

    // An entry longer than the output is cut, and its tail never becomes an
    // entry of its own.
    std::string entry;
    size_t pos = NextListEntry("abcdef,g", 0, entry, 4);
    EXPECT_EQ(entry, "abc");
    pos = NextListEntry("abcdef,g", pos, entry, 4);
    EXPECT_EQ(entry, "g");
    NextListEntry("abcdef,g", pos, entry, 4);
    EXPECT_EQ(entry, "");
}

TEST_F(RecipientsTest, LongestTildeEntryReadsBackWhole) {
    const std::string address(259, 'a'), server(259, 's'), sender(259, 'f');
    EMail(1, address, 1);
    Text("EMailServer1", server);
    Text("EMailSender1", sender);
    Number("EMailPortNo1", 65535);
    EMail(2, "next@x", 1);
    const std::string list = List(1, kChannelEMail);
    std::string entry;
    size_t pos = NextListEntry(list, 0, entry);
    EXPECT_EQ(entry, address + "~" + server + "~" + sender + "~65535");
    NextListEntry(list, pos, entry);
    EXPECT_EQ(entry, "next@x");
}

}  // namespace
