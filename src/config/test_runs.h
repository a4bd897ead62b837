// The test runs of the Alerting page: one alert-engine file or one
// administrator tried at once, without the monitor service. The utility
// writes a test alert record itself and runs the monitor's own delivery
// code on it (the alert engine and its file handlers, the SMTP client, the
// network messages), which writes each step to the dialog's list through
// the progress sink.
#pragma once

#include <string>

#include "net/progress_sink.h"

namespace twrv::config {

inline constexpr int kTestKindNetSend = 0;
inline constexpr int kTestKindEmail = 1;

// The test alert record, section "Default". action is "AlertAction",
// userId "UserID". False when it could not be written.
bool WriteTestRecord(const std::string& path, int action, const std::string& userId);

// The record's directory: a private directory made for the one test and
// removed with the record when the test ends.
class TestRecordDir {
public:
    TestRecordDir();
    ~TestRecordDir();
    TestRecordDir(const TestRecordDir&) = delete;
    TestRecordDir& operator=(const TestRecordDir&) = delete;
    bool Ok() const { return !dir_.empty(); }
    // "Temp<pid>.tmp" (engine test) or "TMP<pid>.tmp" (notification test).
    std::string File(const char* stem) const;

private:
    std::string dir_;
};

// Tests one alert-engine entry (type index 0 to 4 and its command) on the
// configured server (empty: this machine): 1 when it ran to its end.
int TestAlertEngine(int typeIndex, const std::string& command, const net::ProgressSink& progress,
                    const std::string& configuredServer);

// Tests one administrator: kind 1 an e-mail through server, port and
// sender, kind 0 a network message. 1 when it was sent.
int TestNotification(int kind, const std::string& server, const std::string& sender,
                     const std::string& address, long port, const net::ProgressSink& progress);

// The custom texts the first notification test read are kept for the
// utility's life; tests forget them.
void ResetTestTextCache();

}  // namespace twrv::config
