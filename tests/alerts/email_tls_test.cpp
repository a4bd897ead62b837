// Alert e-mails over TLS with a logon, as the "Contacts" settings ask: the
// scrambled password reaches the server and never the log; a refused
// certificate keeps the alert for the delayed e-mail check, which sends it
// once the server is trusted; an unusable security setting sends nothing;
// the logon goes only to the common server.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "alerts/delayed_notification.h"
#include "email_test_support.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "smtp_servers.h"
#include "test_pki.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/twHlpSvcs.h"

namespace twrv::alerts::testing {
namespace {

using twrv::testing::SmtpSink;
using twrv::testing::TestPki;

constexpr const char* kUser = "alerts";
constexpr const char* kPassword = "Pa55-word!";

class EMailTlsTest : public EMailFixture {
protected:
    void SetUp() override {
        EMailFixture::SetUp();
        std::string why;
        ASSERT_TRUE(pki_.Make(&why)) << why;
        ASSERT_EQ(
            reg::WriteScrambleKey(platform::ScrambleKeyPath(), reg::GenerateScrambleKey(), false),
            0);
        char tmpl[] = "/tmp/twrv_mail_tls_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        AddAdmin(1, "ops@x.test", 1);
    }
    void TearDown() override {
        for (auto& s : sinks_) s->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        EMailFixture::TearDown();
    }
    // A sink speaking STARTTLS with certificate cert ("good", "other"),
    // requiring the logon.
    SmtpSink& StartTlsSink(const std::string& cert) {
        sinks_.push_back(std::make_unique<SmtpSink>());
        const std::string out = dir_ + "/" + std::to_string(sinks_.size());
        EXPECT_TRUE(platform::MakeDirs(out));
        std::string why;
        EXPECT_TRUE(sinks_.back()->Start(
            out, &why,
            {"--tls", "starttls", "--cert", pki_.Path(cert + ".pem"), "--key",
             pki_.Path(cert + ".key"), "--user", kUser, "--password", kPassword}))
            << why;
        return *sinks_.back();
    }
    void UseLogon() {
        SetContactNumber("E-Mail Security", 2);
        SetContact("E-Mail User", kUser);
        ASSERT_EQ(twHlpSvc1(kPassword, nullptr, ContactsKeyPath().c_str(), "E-Mail Password"), 1);
        SetContact("E-Mail CA File", pki_.Path("ca.pem"));
    }
    static std::string Mark(const std::string& record) {
        return platform::ini::GetString(record, kRecordSection, kDelayedKey, "<none>");
    }

    TestPki pki_;
    std::string dir_;
    std::vector<std::unique_ptr<SmtpSink>> sinks_;
};

TEST_F(EMailTlsTest, RefusedCertificateKeepsTheAlertUntilTheServerIsTrusted) {
    UseLogon();
    SmtpSink& impostor = StartTlsSink("other");
    UseCommonServer(impostor.Port());
    const std::string record = RaiseCheckAlert(1);
    EXPECT_EQ(EMailAlertChannel(record), 0);
    EXPECT_TRUE(impostor.Messages().empty());
    EXPECT_EQ(Mark(record), "TRUE");
    EXPECT_NE(LogText().find("certificate of the target server 127.0.0.1 was refused: IP address "
                             "mismatch"),
              std::string::npos)
        << LogText();

    SmtpSink& real = StartTlsSink("good");
    UseCommonServer(real.Port());
    EXPECT_EQ(ScanDelayedEMails(), 1);
    const auto msgs = real.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs[0].tls);
    EXPECT_EQ(msgs[0].login, kUser);
    EXPECT_EQ(msgs[0].to, std::vector<std::string>{"ops@x.test"});
    EXPECT_EQ(Mark(record), "FALSE");
    EXPECT_EQ(LogText().find(kPassword), std::string::npos) << "the password reached the log";
}

TEST_F(EMailTlsTest, UnusableSecuritySettingSendsNothing) {
    SmtpSink& sink = StartTlsSink("good");
    UseLogon();
    UseCommonServer(sink.Port());
    SetContactNumber("E-Mail Security", 7);
    const std::string record = RaiseCheckAlert(1);
    EXPECT_EQ(EMailAlertChannel(record), 0);
    EXPECT_EQ(Mark(record), "TRUE");
    EXPECT_NE(LogText().find("The setting \"E-Mail Security\" is 7, not 0 (none)"),
              std::string::npos)
        << LogText();
    SetContact("E-Mail Security", "2");  // a text where a number belongs
    EXPECT_EQ(EMailAlertChannel(RaiseCheckAlert(1)), 0);
    EXPECT_NE(LogText().find("\"E-Mail Security\" is not a number"), std::string::npos);
    EXPECT_TRUE(sink.Messages().empty());
}

TEST_F(EMailTlsTest, LogonGoesOnlyToTheCommonServer) {
    UseLogon();
    SmtpSink& common = StartTlsSink("good");
    SmtpSink& own = StartTlsSink("good");
    UseCommonServer(common.Port());
    // The second administrator's entry names a server of its own.
    AddAdmin(2, "far@y.test", 1);
    SetContact("EMailServer2", "localhost");
    SetContactNumber("EMailPortNo2", static_cast<long>(own.Port()));
    EXPECT_EQ(EMailAlertChannel(RaiseCheckAlert(1)), 0);
    ASSERT_EQ(common.Messages().size(), 1u);
    EXPECT_EQ(common.Messages()[0].login, kUser);
    // Over TLS but without the logon, so the server that demands one refuses.
    EXPECT_TRUE(own.Messages().empty());
}

}  // namespace
}  // namespace twrv::alerts::testing
