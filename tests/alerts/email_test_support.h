// Fixture of the e-mail tests: the alert fixture (fresh instance root, data
// directory, settings store and log) plus a fixed clock (UTC), fixed
// operating-system texts, a fresh e-mail text cache and helpers for the
// "Contacts" settings. The SMTP servers come from tests/net/smtp_servers.h.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "alert_test_support.h"
#include "alerts/email_alerts.h"
#include "alerts/placemarkers.h"
#include "alerts/recipients.h"
#include "platform/system_names.h"
#include "net/smtp_client.h"
#include "platform/clock.h"
#include "twRVREG/twRVREG.h"

namespace twrv::alerts::testing {

class FixedSystemInfo : public platform::SystemInfoSource {
public:
    std::optional<std::string> OsReleaseText() override {
        return std::string("PRETTY_NAME=\"Testix GNU/Linux 12\"\n");
    }
    std::string KernelRelease() override { return "6.1.0-test"; }
};

// 17/12/2026 10:00:00 UTC.
inline std::time_t AlertMoment() {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 17;
    tm.tm_hour = 10;
    return timegm(&tm);
}

// A port on 127.0.0.1 where nothing listens (bound, then closed).
inline unsigned ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        close(fd);
        return 1;
    }
    close(fd);
    return ntohs(sa.sin_port);
}

class EMailFixture : public AlertFixture {
protected:
    void SetUp() override {
        AlertFixture::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        clock_ = std::make_shared<platform::ManualClock>();
        clock_->SetNow(AlertMoment());
        platform::SetClock(clock_);
        platform::SetSystemInfoSource(std::make_shared<FixedSystemInfo>());
        ResetEMailTextCache();
        ResetPlacemarkerState();
        net::SetSMTPReplyTimeLimitMs(2000);
    }
    void TearDown() override {
        net::SetSMTPReplyTimeLimitMs(net::kSMTPReplyTimeLimitMs);
        ResetEMailTextCache();
        platform::SetSystemInfoSource(nullptr);
        platform::SetClock(nullptr);
        AlertFixture::TearDown();
    }

    static void SetContact(const std::string& name, const std::string& text) {
        ASSERT_EQ(twRVREG_WriteText(ContactsKeyPath().c_str(), name.c_str(), text.c_str()), kRegOk);
    }
    static void SetContactNumber(const std::string& name, long n) {
        ASSERT_EQ(twRVREG_WriteNumber(ContactsKeyPath().c_str(), name.c_str(), n), kRegOk);
    }
    static void DeleteContact(const std::string& name) {
        RegKeyHandle h = 0;
        ASSERT_EQ(twRVREG_OpenKey(ContactsKeyPath().c_str(), kRegWrite, &h), kRegOk);
        twRVREG_DeleteValue(h, name.c_str());
        twRVREG_CloseKey(h);
    }
    // The common server (127.0.0.1 at port) and sender.
    static void UseCommonServer(unsigned port) {
        SetContact("E-Mail Server", "127.0.0.1");
        SetContactNumber("E-Mail Server Port", static_cast<long>(port));
        SetContact("Sender", "twrv@localhost");
    }
    static void AddAdmin(int n, const std::string& address, long levelMask) {
        SetContact("EMail" + std::to_string(n), address);
        SetContactNumber("EMailLevel" + std::to_string(n), levelMask);
    }

    // A performance check alert as the sampling loop raises it; returns the
    // record's path. The clock then moves on five minutes, so the time the
    // alert was logged and the time of the e-mail differ.
    std::string RaiseCheckAlert(uint32_t levelMask, int action = 0) {
        EXPECT_EQ(NotifyError(kErrorTypePerformance, levelMask, action, "CPU check", "CPU check",
                              std::string_view("Processor time is 97%"), "CPU check", "90", "97",
                              1),
                  1);
        clock_->SetNow(clock_->Now() + 300);
        return RecordPath(++records_);
    }

    std::shared_ptr<platform::ManualClock> clock_;
    long records_ = 0;
};

}  // namespace twrv::alerts::testing
