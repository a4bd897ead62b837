// The e-mail channel inside the notification thread's dispatch: queued
// records drained by RunNotificationPass, the e-mail channel talking to a
// scripted SMTP server, the other channels counted.
#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "email_test_support.h"
#include "platform/ini.h"
#include "smtp_servers.h"

namespace twrv::alerts::testing {
namespace {

using twrv::testing::ScriptedSmtpServer;
using twrv::testing::SmtpScript;

// As stored: message cleaning turned the quote into a space.
const char* kEMailFailedText =
    "One or more errors occurred when sending e-mail notification. Please check that your SMTP "
    "server is running, the Ravelin Monitor s alert configuration and the Tarnwell log file";

class EMailChannelTest : public EMailFixture {
protected:
    // The dispatcher's channels with the e-mail channel in its slot (unless
    // the dispatcher fills that slot itself) and every other channel counted.
    void InstallChannels() {
        NotificationHooks hooks;
        for (AlertChannel& c : hooks.channels) {
            if (std::string(c.name) == "SendEMailMessageFromFile") {
                if (!c.call) c.call = EMailAlertChannel;
                continue;
            }
            c.call = [this, name = std::string(c.name)](const std::string&) {
                ++calls_[name];
                return 1;
            };
        }
        hooks.appendAlertLog = [this](const std::string* record, int) {
            if (record) ++calls_["AppendAlertLog"];
            return 1;
        };
        SetNotificationHooks(std::move(hooks));
    }

    // The records of the data directory whose title is "Alerting Error".
    std::vector<platform::ini::Document> AlertingErrors() const {
        std::vector<platform::ini::Document> out;
        DIR* d = opendir((root_ + "/data").c_str());
        if (!d) return out;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("PRF", 0) != 0 || name.size() < 4 ||
                name.compare(name.size() - 4, 4, ".err") != 0) {
                continue;
            }
            platform::ini::Document doc;
            if (platform::ini::Load(Data(name), doc) &&
                RecordText(doc, "ErrorTitle") == "Alerting Error") {
                out.push_back(doc);
            }
        }
        closedir(d);
        return out;
    }

    std::map<std::string, int> calls_;
};

// Failures of the channel within a minute make one "Alerting Error" record;
// the next one (after the minute, or when the server works again) carries
// the count of those in between.
TEST_F(EMailChannelTest, FailingServerGivesOneAlertingErrorPerMinuteAndOtherChannelsRun) {
    SmtpScript refusing;
    refusing.greeting = "554 no service here\r\n";
    auto server = std::make_unique<ScriptedSmtpServer>(refusing);
    UseCommonServer(server->Port());
    AddAdmin(1, "alice@x.test", 1);
    InstallChannels();

    RaiseCheckAlert(1);
    RaiseCheckAlert(1);
    RaiseCheckAlert(1, kActionLogOnly);  // no e-mail at all for "Log Only"
    ASSERT_EQ(UnsentLines().size(), 3u);

    EXPECT_EQ(RunNotificationPass(false), PassResult::kDrained);

    EXPECT_EQ(server->Sessions(), 2);
    auto errors = AlertingErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(RecordText(errors[0], "Message"), kEMailFailedText);
    EXPECT_EQ(RecordText(errors[0], "AppName"), "Alerting Error");
    EXPECT_EQ(RecordNumber(errors[0], "ErrorType"), kErrorTypeInternal);
    // Internal errors are never queued, so a failing channel cannot feed itself.
    EXPECT_TRUE(UnsentLines().empty());
    EXPECT_EQ(calls_["SendNetworkMessageFromFile"], 2);
    EXPECT_EQ(calls_["WriteAlertFileFromFile"], 3);
    EXPECT_EQ(calls_["WriteToDatabaseFromFile"], 3);
    EXPECT_EQ(calls_["RunAlertEngineScripts"], 2);
    EXPECT_EQ(calls_["AppendAlertLog"], 3);

    // The texts of the records, the time of each count's first failure left out.
    auto messages = [this] {
        std::multiset<std::string> texts;
        for (const auto& e : AlertingErrors()) {
            std::string text = RecordText(e, "Message");
            const size_t since = text.find(" (failures since ");
            if (since != std::string::npos) text.erase(since + 17, text.rfind(':') - since - 17);
            texts.insert(text);
        }
        return texts;
    };
    const std::string failed = kEMailFailedText;
    clock_->Advance(kChannelFailureWindowMs);
    RaiseCheckAlert(1);
    EXPECT_EQ(RunNotificationPass(false), PassResult::kDrained);
    EXPECT_EQ(messages(), (std::multiset<std::string>{failed, failed + " (failures since : 2)"}));

    // One more failure within the new minute, then the server works: the
    // failure is recorded with its count at the first e-mail that goes out.
    RaiseCheckAlert(1);
    EXPECT_EQ(RunNotificationPass(false), PassResult::kDrained);
    EXPECT_EQ(AlertingErrors().size(), 2u);
    server = std::make_unique<ScriptedSmtpServer>(SmtpScript{});
    UseCommonServer(server->Port());
    RaiseCheckAlert(1);
    EXPECT_EQ(RunNotificationPass(false), PassResult::kDrained);
    EXPECT_EQ(server->Sessions(), 1);
    EXPECT_EQ(messages().count(failed + " (failures since : 1)"), 1u);
}

struct Outcome {
    const char* name;
    bool configureServer;
    uint32_t level;
    int sessions;
    size_t alertingErrors;
};

class EMailChannelOutcomeTest : public EMailChannelTest,
                                public ::testing::WithParamInterface<Outcome> {};

TEST_P(EMailChannelOutcomeTest, SessionsAndAlertingErrors) {
    const Outcome& c = GetParam();
    ScriptedSmtpServer server{SmtpScript{}};
    if (c.configureServer) UseCommonServer(server.Port());
    AddAdmin(1, "alice@x.test", 1);
    InstallChannels();
    RaiseCheckAlert(c.level);

    EXPECT_EQ(RunNotificationPass(false), PassResult::kDrained);
    EXPECT_EQ(server.Sessions(), c.sessions);
    EXPECT_EQ(AlertingErrors().size(), c.alertingErrors);
    EXPECT_EQ(calls_["WriteAlertFileFromFile"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EMailChannelOutcomeTest,
    ::testing::Values(Outcome{"Delivered", true, 1, 1, 0},
                      Outcome{"NobodyAtThisLevel", true, 8, 0, 0},
                      // Without "E-Mail Server" nothing is sent, and every alert
                      // that has e-mail recipients leaves an "Alerting Error".
                      Outcome{"NoServerConfigured", false, 1, 0, 1}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace twrv::alerts::testing
