// The alert data file: the line of each alert, its switches and its failures.
#include <gtest/gtest.h>

#include "alert_test_support.h"
#include "alerts/alert_data_file.h"

namespace twrv::alerts {
namespace {

using testing::AlertFixture;
using testing::ReadText;

class AlertDataFileTest : public AlertFixture {
protected:
    void SetUp() override {
        AlertFixture::SetUp();
        key_ = AlertLoggingKeyPath();
        file_ = root_ + "/export/alerts.csv";
        ASSERT_TRUE(platform::MakeDirs(root_ + "/export"));
    }
    void Set(const char* name, const std::string& text) {
        ASSERT_EQ(twRVREG_WriteText(key_.c_str(), name, text.c_str()), 0);
    }
    void Enable(int on) { ASSERT_EQ(twRVREG_WriteFlag(key_.c_str(), "EnableAlertLogging", on), 0); }
    // A performance alert at level 3 (mask 4); returns its record path.
    std::string Alert(const std::string& message) {
        EXPECT_EQ(NotifyError(8, 4, 0, "Processor time", "CPU check", std::string_view(message),
                              "Processor time", "90", "97"),
                  1);
        return RecordPath(RingPosition());
    }
    std::string TimeOf(const std::string& record) {
        platform::ini::Document doc;
        EXPECT_TRUE(platform::ini::Load(record, doc));
        return RecordText(doc, "Time");
    }
    std::string key_, file_;
};

// Without "AlertString" (or with it empty) the line is the time logged, the
// level number, the computer name, the title, the source and the message; the
// file is created when missing and each alert adds one line. The layout is
// read on every alert.
TEST_F(AlertDataFileTest, DefaultLineIsAppendedPerAlert) {
    Enable(1);
    Set("AlertDataFile", file_);
    const std::string first = Alert("Processor time exceeds 90");
    ASSERT_EQ(WriteAlertFileFromFile(first), 1);
    Set("AlertString", "");
    const std::string second = Alert("Processor time still above 90");
    ASSERT_EQ(WriteAlertFileFromFile(second), 1);
    Set("AlertString", "<$$TEST>;<$$PERFVALUE>;<$$NOSUCH>");
    ASSERT_EQ(WriteAlertFileFromFile(second), 1);

    EXPECT_EQ(ReadText(file_),
              TimeOf(first) + ",3,testhost,Processor time,CPU check,Processor time exceeds 90\r\n" +
                  TimeOf(second) +
                  ",3,testhost,Processor time,CPU check,Processor time still above 90\r\n"
                  "Processor time;97;[not defined]\r\n");
}

// Switched off by the flag or by an empty path: success, and no file.
TEST_F(AlertDataFileTest, OffWithoutFlagOrPath) {
    const std::string record = Alert("m");
    const struct {
        int flag;  // -1: missing
        const char* path;
    } cases[] = {{-1, nullptr}, {1, nullptr}, {1, ""}, {0, "set"}};  // in turn
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.flag) + (c.path ? c.path : "(missing)"));
        if (c.flag >= 0) Enable(c.flag);
        if (c.path) Set("AlertDataFile", *c.path ? file_ : "");
        EXPECT_EQ(WriteAlertFileFromFile(record), 1);
        EXPECT_FALSE(testing::Exists(file_));
    }
}

// A path whose directory does not exist fails with its log line, once per
// alert; an over-long setting is refused with a line of its own.
TEST_F(AlertDataFileTest, UnwritablePathIsLoggedPerAlert) {
    Enable(1);
    const std::string bad = root_ + "/no/such/dir/alerts.csv";
    Set("AlertDataFile", bad);
    const std::string record = Alert("m");
    EXPECT_EQ(WriteAlertFileFromFile(record), 0);
    EXPECT_EQ(WriteAlertFileFromFile(record), 0);
    const std::string line =
        "Unable to write triggered alert to the Alert File " + bad + ". The Alert was not written";
    const std::string log = LogText();
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(line, at + 1), std::string::npos);
    EXPECT_FALSE(testing::Exists(root_ + "/no"));

    Set("AlertDataFile", file_);
    Set("AlertString", std::string(kAlertStringMax + 1, 'x'));
    EXPECT_EQ(WriteAlertFileFromFile(record), 0);
    EXPECT_NE(LogText().find("The setting AlertString of the AlertLogging key is longer than 519"),
              std::string::npos);
    EXPECT_FALSE(testing::Exists(file_));
}

}  // namespace
}  // namespace twrv::alerts
