// Shared fixture of the engine's tests: a fresh instance root (mkdtemp) with
// a settings store, a home and a data directory and a log file, all removed
// afterwards; helpers to configure entries and raise the alert they run for.
#pragma once

#include <filesystem>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "alerts/alert_notification.h"
#include "alerts/alert_records.h"
#include "alerts/placemarkers.h"
#include "engine/alert_engine.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "test_root.h"

namespace twrv::engine::testing {

// Gives empty text for a file that cannot be opened, so a caller cannot tell a missing file from
// an empty one; use Exists for that.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of its statement, so the text is on file before the
// mode is set and before a script can be run from it. Existing content is replaced.
inline void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone.
inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv_engine_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        for (const char* d : {"/etc/twrv", "/data", "/home", "/files"})
            ASSERT_TRUE(platform::MakeDirs(root_ + d));
        log::SetSyslogEnabled(false);
        twRVLog_SetLevel(5);
        twRVLog_SetFile((root_ + "/test.log").c_str());
        // The reset precedes the assignments, which fill the cleared settings with this instance's
        // directories and the server name SRV1 that the tests expect.
        state::ResetMonitorState();
        state::Settings().dataDir = root_ + "/data";
        state::Settings().home = root_ + "/home";
        state::Settings().computerName = "SRV1";
        alerts::ResetAlertDateFormat();
        alerts::ResetPlacemarkerState();
        alerts::ResetNotificationHooks();
    }
    void TearDown() override {
        // A hook set by a test may hold references to that test's local variables, which are gone
        // by now, so it is dropped first.
        SetCommandWaitForTests(nullptr);
        state::ResetMonitorState();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        ::twrv::testing::RestoreBinaryRoot();
    }

    // Entry n of a kind ("ScriptCMD", ...) with its level mask.
    void Entry(const std::string& base, int n, const std::string& text, long level) {
        const std::string key = AlertEngineKeyPath();
        const std::string num = std::to_string(n);
        ASSERT_EQ(twRVREG_WriteNumber(key.c_str(), (base + "Level" + num).c_str(), level), 0);
        // An empty text leaves the entry value unwritten while its level exists, which is how a
        // test sets up a missing entry.
        if (!text.empty()) {
            ASSERT_EQ(twRVREG_WriteText(key.c_str(), (base + num).c_str(), text.c_str()), 0);
        }
    }
    void Setting(const char* name, long value) {
        ASSERT_EQ(twRVREG_WriteNumber(kProductKey, name, value), 0);
    }

    // Raises a performance alert and returns its record's path.
    std::string Alert(uint32_t level, int autoResponse = 0,
                      const std::string& message = "Disk full on /var") {
        // EXPECT is used below because the ASSERT macros return without a value and so do not
        // compile in a function that returns a string.
        std::string m = message;
        EXPECT_EQ(alerts::NotifyError(8, level, 0, "High CPU usage", "CPU Usage", m, "CPU Usage",
                                      "90", "97", autoResponse),
                  1);
        // Read straight after the alert, while the ring position is still that of the record just
        // written.
        const long no = alerts::RingPosition();
        return alerts::RecordPath(no);
    }

    // Texts of the internal error records written so far.
    std::vector<std::string> InternalErrors() const {
        std::vector<std::string> texts;
        // readdir gives no fixed order, so callers expecting different texts have to sort the
        // result.
        if (DIR* d = opendir((root_ + "/data").c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n.size() < 4 || n.compare(n.size() - 4, 4, ".err") != 0) continue;
                platform::ini::Document doc;
                if (!platform::ini::Load(root_ + "/data/" + n, doc)) continue;
                const std::string* title = doc.Find("Default", "ErrorTitle");
                const std::string* message = doc.Find("Default", "Message");
                // The alerts raised by the tests are .err records in the same directory; their
                // other titles keep them out of the list.
                if (title && *title == "Alert Engine Configuration Error" && message)
                    texts.push_back(*message);
            }
            closedir(d);
        }
        return texts;
    }

    // The copy of this process in the home directory, for the extension.
    std::string Copy(const char* extension) const {
        // The engine runs inside the test process, so getpid() here yields the same number the
        // engine puts into the name of its copy.
        return root_ + "/home/" + std::to_string(::getpid()) + extension;
    }
    std::string File(const std::string& name) const { return root_ + "/files/" + name; }
    std::string LogText() const { return ReadText(root_ + "/test.log"); }

    std::string root_;
};

}  // namespace twrv::engine::testing
