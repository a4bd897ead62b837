// Shared fixture of the alert tests: a fresh instance root (mkdtemp) with a
// data directory, a fresh settings store and a log file, all removed after.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "alerts/alert_notification.h"
#include "alerts/alert_records.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "test_root.h"

namespace twrv::alerts::testing {

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// CR LF pairs as they were stored.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Removes a value of the product key (missing values are the defaults).
inline void DeleteSetting(const char* name) {
    // The handle is closed only on the path that opened it; a key that cannot be opened is skipped
    // silently.
    RegKeyHandle h = 0;
    if (twRVREG_OpenKey(kProductKey, kRegWrite, &h) == kRegOk) {
        twRVREG_DeleteValue(h, name);
        twRVREG_CloseKey(h);
    }
}

// The read's status is dropped and v starts as def, so def should be a value the test never
// stores.
inline long ReadSetting(const char* name, long def = -12345) {
    long v = def;
    twRVREG_ReadNumber(kProductKey, name, &v, nullptr);
    return v;
}

class AlertFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/twrv_alerts_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The final 1 replaces the root left in the environment by an earlier test.
        setenv("TWRV_ROOT", root_.c_str(), 1);
        ASSERT_TRUE(platform::MakeDirs(root_ + "/etc/twrv"));
        ASSERT_TRUE(platform::MakeDirs(root_ + "/data"));
        log::SetSyslogEnabled(false);
        twRVLog_SetLevel(5);
        twRVLog_SetFile((root_ + "/test.log").c_str());
        // The reset comes before the two assignments, so that it cannot undo them.
        state::ResetMonitorState();
        state::Settings().dataDir = root_ + "/data";
        state::Settings().computerName = "testhost";
        for (const char* name : {"MaxStoredMsgs", "StoredMsgNo", "DateFormat"}) DeleteSetting(name);
        ResetAlertDateFormat();
        ResetDailyAlertCounts();
        ResetNotificationHooks();
        ResetNotificationStats();
        ResetDeliveredMarker();
    }
    void TearDown() override {
        // Hooks are dropped here as well as in SetUp, since a test's hook may refer to objects
        // that end with the test.
        ResetNotificationHooks();
        state::ResetMonitorState();
        const std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ::twrv::testing::RestoreBinaryRoot();
    }
    std::string Data(const std::string& name) const { return root_ + "/data/" + name; }
    std::vector<std::string> UnsentLines() const {
        std::vector<std::string> lines;
        ReadUnsentList(UnsentListPath(), lines);
        return lines;
    }
    // Returns everything logged since SetUp, so a search also matches text from earlier steps of
    // the same test.
    std::string LogText() const { return ReadText(root_ + "/test.log"); }

    std::string root_;
};

}  // namespace twrv::alerts::testing
