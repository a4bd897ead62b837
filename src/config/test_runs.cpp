// The test runs of the Alerting page.
#include "config/test_runs.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "alerts/net_send.h"
#include "alerts/placemarkers.h"
#include "config/alerting_page.h"
#include "engine/alert_engine.h"
#include "net/smtp_client.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/ini.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::config {

namespace {

constexpr const char* kEngineModule = "twRVAlertEngineCFG";
constexpr const char* kNotifyModule = "twRVAlertNotificationCFG";
constexpr const char* kNoWrite = "Unable to write the error message to the file ";
constexpr const char* kNoMemory =
    "Error: Insufficient memory available to complete the request ...";
constexpr const char* kTestSubject = "*** Test Notification Message sent via %s ***";
constexpr const char* kTestBody = "\r\n*** Test Notification Message ***";
constexpr const char* kNetSendFailed = "Error: The network message could not be sent ...";
// The list's lines when the test record could not be written: the test
// ends there, and the list must not look as if it had not started.
constexpr const char* kNotStored1 = "Error: The test alert could not be stored ...";
constexpr const char* kNotStored2 =
    "Please check the log file: the temporary directory may be full or not writable.";

std::string Subject(const std::string& server) {
    std::string s = kTestSubject;
    s.replace(s.find("%s"), 2, server);
    return s;
}

struct TestTexts {
    bool read = false;
    std::string message, title;
};
std::mutex g_textsMutex;
TestTexts g_texts;

TestTexts CustomTexts() {
    std::lock_guard<std::mutex> lock(g_textsMutex);
    if (!g_texts.read) {
        g_texts.read = true;
        std::string text;
        if (twRVREG_ReadText(kContactsKey, "MessageText", text, 600, nullptr) != kRegOk ||
            text.empty())
            text = "NONE";
        g_texts.message = text;
        if (strcasecmp(text.c_str(), "NONE") != 0) {
            std::string title;
            if (twRVREG_ReadText(kContactsKey, "TitleText", title, 260, nullptr) != kRegOk)
                title.clear();
            g_texts.title = title;
        }
    }
    return g_texts;
}

std::string ServerOfThisTest(const std::string& configured) {
    return configured.empty() ? platform::ComputerName() : configured;
}

void RecordNotStored(const char* module, const char* fn, const std::string& record,
                     const net::ProgressSink& progress) {
    twRVLog_Write(1, 0, nullptr, module, fn, "ss", kNoWrite, record);
    net::Progress(progress, kNotStored1);
    net::Progress(progress, kNotStored2);
}

}  // namespace

void ResetTestTextCache() {
    std::lock_guard<std::mutex> lock(g_textsMutex);
    g_texts = TestTexts{};
    alerts::ResetNetSendTextCache();
}

bool WriteTestRecord(const std::string& path, int action, const std::string& userId) {
    const platform::LocalTime t = platform::GetClock().Local();
    char time[32];
    std::snprintf(time, sizeof time, "%02d/%02d/%04d %02d:%02d:%02d", t.day, t.month, t.year,
                  t.hour, t.minute, t.second);
    const std::vector<platform::ini::Entry> entries = {
        {"Message", "*** Test Message ***"},
        {"MessageSize", "20"},
        {"ErrorType", "15"},
        {"AlertLevel", "1"},
        {"AlertAction", std::to_string(action)},
        {"Auto-Response", "0"},
        {"UserID", userId},
        {"Time", time},
        {"AppName", "*** Test Application ***"},
        {"Origin", "50"},
        {"Sent", "N"},
        {"RunningTime", std::to_string(platform::GetClock().UptimeSeconds())},
        {"ErrorTitle", "*** Test Title ***"},
        {"AdditionalInfo1", "*** Info #1 ***"},
        {"AdditionalInfo2", "*** Info #2 ***"},
        {"AdditionalInfo3", "*** Info #3 ***"},
        {"APILogged", "N"},
        {"LoggedOn", "N/A"},
        {"TestID", "N/A"},
        {"ErrorXStatus", "5"},
    };
    ::unlink(path.c_str());
    return platform::ini::WriteRecordFile(path, "Default", entries);
}

TestRecordDir::TestRecordDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::vector<char> name(base.begin(), base.end());
    const std::string suffix = "/twrvcfg-test-XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    if (::mkdtemp(name.data())) dir_ = name.data();
}

TestRecordDir::~TestRecordDir() {
    if (dir_.empty()) return;
    for (const char* stem : {"Temp", "TMP"}) ::unlink(File(stem).c_str());
    ::rmdir(dir_.c_str());
}

std::string TestRecordDir::File(const char* stem) const {
    return dir_ + "/" + stem + std::to_string(static_cast<long>(::getpid())) + ".tmp";
}

int TestAlertEngine(int typeIndex, const std::string& command, const net::ProgressSink& progress,
                    const std::string& configuredServer) {
    constexpr const char* kFn = "TestAlertEngine";
    engine::EngineTestRun run;
    run.progress = progress;
    run.serverText = "[Server Name]";
    std::string home;
    if (twRVREG_ReadText(kProductKey, "Home", home, 261, nullptr) == kRegOk) run.home = home;

    TestRecordDir dir;
    const std::string record = dir.File("Temp");
    if (!dir.Ok() || !WriteTestRecord(record, typeIndex, ServerOfThisTest(configuredServer))) {
        RecordNotStored(kEngineModule, kFn, record, progress);
        return 0;
    }
    return engine::RunAlertEngine(typeIndex, record, command, &run);
}

int TestNotification(int kind, const std::string& server, const std::string& sender,
                     const std::string& address, long port, const net::ProgressSink& progress) {
    constexpr const char* kFn = "TestNotification";
    TestRecordDir dir;
    const std::string record = dir.File("TMP");
    if (!dir.Ok() || !WriteTestRecord(record, 0, server)) {
        RecordNotStored(kNotifyModule, kFn, record, progress);
        return 0;
    }
    try {
        const TestTexts texts = CustomTexts();
        if (kind == kTestKindEmail) {
            net::Progress(progress, "Generating test e-mail ...");
            std::string subject = Subject(server), body = kTestBody;
            if (strcasecmp(texts.message.c_str(), "NONE") != 0) {
                alerts::ParamRecord params;
                (void)alerts::LoadParamRecord(record, alerts::AlertTimeText(), params);
                params.server = "[Server Name]";
                const std::string title = texts.title.empty() ? Subject(server) : texts.title;
                if (alerts::SubstituteParamsForString_Dynamic(15, title, subject, params) != 1 ||
                    alerts::SubstituteParamsForString_Dynamic(15, texts.message, body, params) !=
                        1) {
                    net::Progress(progress, kNoMemory);
                    return 0;
                }
            }
            net::Progress(progress, "Sending test e-mail ...");
            return twRVNotify_SMTPConnectAndSend(server, server, static_cast<unsigned>(port),
                                                 sender, address, subject, body, progress) == 1
                       ? 1
                       : 0;
        }
        net::Progress(progress, "Generating test message ...");
        net::Progress(progress, "Sending the test network message ...");
        bool failed = false;
        const net::ProgressSink watch = [&](const std::string& line) {
            if (line == kNetSendFailed) failed = true;
            net::Progress(progress, line);
        };
        const int sent = alerts::SendNetworkMessageFromFile(record, &address, watch);
        if (sent != 1 || failed) {
            twRVLog_Write(1, 0, nullptr, "twRVNetSendCFG", "SendNetworkMessageCFG", "ss",
                          "Unable to send the test network message to ", address);
            return 0;
        }
        net::Progress(progress, "The network message was sent successfully ...");
        return 1;
    } catch (...) {
        net::Progress(progress, kNoMemory);
        return 0;
    }
}

}  // namespace twrv::config
