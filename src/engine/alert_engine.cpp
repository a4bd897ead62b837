// The alert engine's dispatch and script runs; see alert_engine.h.
#include "engine/alert_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

#include "alerts/alert_records.h"
#include "alerts/placemarkers.h"
#include "alerts/recipients.h"
#include "console/console.h"
#include "engine/script_files.h"
#include "engine/script_format.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/whole_file.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::engine {
namespace {

constexpr const char* kModule = "twRVAlertEngine";
constexpr int kActivity = console::kCompAlertEngine;

constexpr const char* kTitle = "Alert Engine Configuration Error";
constexpr const char* kSource = "Ravelin Monitor Internal Error";

constexpr const char* kActAutoResponse = "Auto-response triggered - no notification required";
constexpr const char* kTxtMissingEntry =
    "One or more Ravelin Monitor Alert Engine files cannot be run due to missing configuration "
    "entries. Please verify these settings using the Configuration Utility";
constexpr const char* kTxtEntryFailed1 =
    "An error occurred within the Alert Engine whilst processing the file ";
constexpr const char* kTxtEntryFailed2 = ". One or more alerts may not have been sent";
constexpr const char* kActPreparing = "Preparing the command ";
constexpr const char* kTxtNoMemory = "Insufficient memory available to run Alert Engine";
constexpr const char* kActCompiling = "Compiling ...";
constexpr const char* kTxtNoCopy = "An error occurred while processing Alert Engine script %s";
constexpr const char* kTxtHandlerFailed[3] = {
    // SysLog, SMTP, HTTP (kinds 2, 3, 4)
    "An error occurred whilst the Alert Engine attempted to log an alert to the SysLog Server "
    "using the file %s. Please check the Tarnwell log file & Configuration Utility settings",
    "An error occurred whilst the Alert Engine attempted to log an alert to the SMTP Server "
    "using the file %s. Please check the Tarnwell log file & Configuration Utility settings",
    "An error occurred whilst the Alert Engine attempted to log an alert to the HTTP Server "
    "using the file %s. Please check the Tarnwell log file & Configuration Utility settings"};
constexpr const char* kActRunning = "Running command ";
constexpr const char* kTxtNoStart = "Unable to launch the command or script %s. The return code was %d";
constexpr const char* kActWaiting1 = "Waiting for command to complete - timeout is ";
constexpr const char* kActWaiting2 = "secs. ...";

struct Kind {
    int code;
    const char* entryName;
    const char* levelName;
    const char* extension;
};
// In the order the kinds run.
constexpr Kind kKinds[] = {
    {kKindCommand, "ScriptCMD", "ScriptCMDLevel", ".bat"},
    {kKindVBScript, "ScriptVB", "ScriptVBLevel", ".vbs"},
    {kKindSMTP, "ScriptSMTP", "ScriptSMTPLevel", ".tmp"},
    {kKindSysLog, "ScriptSysLog", "ScriptSysLogLevel", ".tmp"},
    {kKindHTTP, "ScriptHTTP", "ScriptHTTPLevel", ".tmp"},
};

std::mutex g_seamMutex;
CommandWaitFunction g_wait;

std::string Fill(std::string format, const std::string& s) {
    const auto at = format.find("%s");
    if (at != std::string::npos) format.replace(at, 2, s);
    return format;
}

constexpr const char* kTestModule = "twRVAlertEngineCFG";

// A failure of an entry: the log line and the internal error record (a
// test run only logs it).
void Fault(const char* fn, const std::string& text, const EngineTestRun* test = nullptr) {
    twRVLog_Write(1, 0, nullptr, test ? kTestModule : kModule, fn, "s", text);
    if (!test) alerts::NotifyInternalError(alerts::kErrorTypeInternal, kTitle, kSource, std::string_view(text));
}

void Step(const EngineTestRun* test, const char* text) {
    if (test) net::Progress(test->progress, text);
}

platform::WaitResult WaitFor(pid_t pid, uint32_t timeoutMs) {
    CommandWaitFunction wait;
    {
        std::lock_guard<std::mutex> lock(g_seamMutex);
        wait = g_wait;
    }
    if (wait) return wait(pid, timeoutMs);
    return platform::WaitProcess(pid, timeoutMs, [] { return state::StopEvent().IsSet(); });
}

// How the values placed in an HTTP file's lines are written into its copy:
// in "RV-Body:" lines of a file that sends JSON as the contents of a JSON
// string; in the other "RV-Body:" lines and in "RV-Header:" lines with their
// line breaks kept inside the line, so that the reader refuses the line
// rather than sending part of it. Every other line as it is, so a file
// without these lines sends what it always sent.
alerts::LineEscaping HttpValueEscaping(std::string path) {
    // The file SubstituteParams opens: one quote off each end.
    if (!path.empty() && path.front() == '"') path.erase(0, 1);
    if (!path.empty() && path.back() == '"') path.pop_back();
    std::string text;
    const bool json = platform::ReadWholeFile(path, text) && HttpFileSendsJson(text);
    return [json](std::string_view line) {
        switch (ClassifyHttpLine(line)) {
            case HttpLine::Body:
                return json ? alerts::ValueEscaping::JsonString : alerts::ValueEscaping::OneLine;
            case HttpLine::Header: return alerts::ValueEscaping::OneLine;
            case HttpLine::Other: break;
        }
        return alerts::ValueEscaping::Verbatim;
    };
}

std::string ReadProductText(const char* name) {
    std::string v;
    if (twRVREG_ReadText(kProductKey, name, v, 260, nullptr) != 0) return "";
    return v;
}

// Starts the copy of a command or script entry and waits for it. 1 started,
// 0 not started (logged and recorded).
int RunCopy(int kind, const std::string& copy, const std::string& params,
            std::vector<std::string> environment, const EngineTestRun* test) {
    constexpr const char* kFn = "RunAlertEngine";
    std::string prefix = "/bin/sh";
    if (kind == kKindVBScript) {
        prefix = ReadProductText("ScriptHost");
        if (prefix.empty()) prefix = "/usr/bin/python3";
    }
    // The form prefix, quoted copy, parameters; the shell reads the
    // parameters as the administrator wrote them.
    const std::string line = prefix + " \"" + copy + "\" " + params;
    ReportRunTimeActivity(kActivity, "ss", kActRunning, line);

    platform::ProcessOptions options;
    options.workingDir = copy.substr(0, copy.rfind('/'));
    options.showOutput = state::g_traceMode.load() != 0;
    options.environment = std::move(environment);
    options.removeFromEnvironment = alerts::PlacemarkerVariableNames();
    pid_t pid = -1;
    const int err = platform::StartProcess({"/bin/sh", "-c", line}, options, pid);
    if (err != 0) {
        std::string text = Fill(kTxtNoStart, line);
        const auto at = text.find("%d");
        if (at != std::string::npos) text.replace(at, 2, std::to_string(err));
        Fault(kFn, text, test);
        ::unlink(copy.c_str());
        Step(test, "Error: Unable to launch the Alert Engine script or batch file ...");
        Step(test, "Please check that the file exists and the available permissions allow it "
                   "to be read/run.");
        return 0;
    }
    Step(test, "Waiting for script or batch file to complete ...");
    long timeout = 0;
    if (twRVREG_ReadNumber(kProductKey, "ActionTimeout", &timeout, nullptr) != 0 || timeout < 1)
        timeout = kDefaultActionTimeout;
    if (timeout > 86400L * 49) timeout = 86400L * 49;  // keeps the milliseconds in 32 bits
    ReportRunTimeActivity(kActivity, "sls", kActWaiting1, timeout, kActWaiting2);
    // A command still running at the time-out is left alone; the process
    // layer reaps it once it ends.
    (void)WaitFor(pid, static_cast<uint32_t>(timeout) * 1000u);
    return 1;
}

}  // namespace

std::string AlertEngineKeyPath() { return std::string(kProductKey) + "\\AlertEngine"; }

int SplitScriptCommand(const std::string& entry, std::string& path, std::string& params) {
    path = entry;
    params.clear();
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '"') {
            const std::size_t close = entry.find('"', i + 1);
            if (close == std::string::npos) return 1;
            path = entry.substr(0, close + 1);
            if (close + 2 < entry.size()) params = entry.substr(close + 2);
            return 1;
        }
        if (entry[i] == ' ') {
            path = entry.substr(0, i);
            params = entry.substr(i + 1);
            return 1;
        }
    }
    return 1;
}

int RunAlertEngine(int kind, const std::string& recordPath, const std::string& entry,
                   const EngineTestRun* test) {
    constexpr const char* kFn = "RunAlertEngine";
    try {
        Step(test, "Compiling file/script ...");
        ReportRunTimeActivity(kActivity, "ss", kActPreparing, entry);
        std::string path, params;
        SplitScriptCommand(entry, path, params);

        alerts::ParamRecord values;
        int errorType = 0;
        try {
            platform::ini::Document record;
            if (platform::ini::Load(recordPath, record))
                errorType = static_cast<int>(alerts::RecordNumber(record, "ErrorType"));
            alerts::LoadParamRecord(recordPath, alerts::AlertTimeText(), values);
        } catch (const std::bad_alloc&) {
            twRVLog_Write(1, 0, nullptr, test ? kTestModule : kModule, kFn, "s", kTxtNoMemory);
            Step(test, "Error: Insufficient memory available to complete the request ...");
            return 0;
        }
        if (test) values.server = test->serverText;

        const char* extension = ".tmp";
        for (const Kind& k : kKinds) {
            if (k.code == kind) extension = k.extension;
        }
        // A process that has not read "Home" (a tool linking the engine)
        // uses the default home rather than the root directory.
        std::string home = test ? test->home : state::Settings().home;
        if (home.empty()) home = platform::DefaultHomeDir();
        const std::string copy = platform::JoinPath(
            home, std::to_string(static_cast<long>(::getpid())) + extension);
        // What is executed is private to the monitor's account and runnable.
        const bool executed = kind == kKindCommand || kind == kKindVBScript;
        const mode_t mode = executed ? 0700 : 0600;

        ReportRunTimeActivity(kActivity, "s", kActCompiling);
        const auto substitute = [&] {
            ::unlink(copy.c_str());
            return alerts::SubstituteParams(errorType, path, copy, values, mode,
                                            kind == kKindHTTP ? HttpValueEscaping(path)
                                                              : alerts::LineEscaping());
        };
        int made = substitute();
        if (!made && !params.empty()) {
            // An unquoted path that holds spaces.
            path += " " + params;
            params.clear();
            made = substitute();
        }
        if (!made) {
            Fault(kFn, Fill(kTxtNoCopy, path), test);
            Step(test, "Error: Parameter substitution failed ...");
            return 0;
        }
        // Commands and scripts also get the values in their environment,
        // where a shell reads them without parsing them.
        std::vector<std::string> environment;
        if (kind == kKindCommand || kind == kKindVBScript)
            environment = alerts::PlacemarkerEnvironment(errorType, values, true);
        values = alerts::ParamRecord{};  // the message may be large

        if (kind == kKindSysLog || kind == kKindSMTP || kind == kKindHTTP) {
            static const net::ProgressSink kNone;
            const net::ProgressSink& progress = test ? test->progress : kNone;
            int sent = 0;
            if (kind == kKindSysLog) {
                Step(test, "Processing Alert Engine SysLog request ...");
                sent = AlertEngine_SysLog(copy, progress);
            } else if (kind == kKindSMTP) {
                Step(test, "Processing Alert Engine SMTP (e-mail) request ...");
                sent = AlertEngine_SMTP(copy, progress);
            } else {
                Step(test, "Processing Alert Engine HTTP (web) request ...");
                sent = AlertEngine_HTTP(copy, progress);
            }
            if (!sent) Fault(kFn, Fill(kTxtHandlerFailed[kind - kKindSysLog], path), test);
            ::unlink(copy.c_str());
            Step(test, "Processing complete ...");
            return 1;
        }
        Step(test, "Running Alert Engine script or batch file ...");
        if (!RunCopy(kind, copy, params, std::move(environment), test)) return 0;
        ::unlink(copy.c_str());
        Step(test, "Processing complete ...");
        return 1;
    } catch (...) {
        twRVLog_Write(1, 0, nullptr, kModule, kFn, "s", kTxtNoMemory);
        return 0;
    }
}

int SendAlertViaAlertEngine(int kind, const std::string& recordPath, const char* levelValueName,
                            const char* entryValueName, uint32_t alertLevelMask) {
    constexpr const char* kFn = "SendAlertViaAlertEngine";
    const std::string key = AlertEngineKeyPath();
    int result = 1;
    for (int n = 1;; ++n) {
        const std::string levelName = levelValueName + std::to_string(n);
        long level = 0;
        if (twRVREG_ReadNumber(key.c_str(), levelName.c_str(), &level, nullptr) != 0) return result;
        if (alertLevelMask != alerts::kAllAlertLevels &&
            (static_cast<uint32_t>(level) & alertLevelMask) == 0)
            continue;
        const std::string entryName = entryValueName + std::to_string(n);
        std::string entry;
        // A value too long for its 519 characters is as unusable as a missing one.
        if (twRVREG_ReadText(key.c_str(), entryName.c_str(), entry, kEntryMax + 1, nullptr) != 0 ||
            entry.empty()) {
            Fault(kFn, kTxtMissingEntry);
            result = 0;
            continue;
        }
        if (alerts::CheckSchedule(key.c_str(), entryValueName, n) != 1) continue;
        if (!RunAlertEngine(kind, recordPath, entry)) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "sss", kTxtEntryFailed1, entry,
                          kTxtEntryFailed2);
            result = 0;
        }
    }
}

int RunAlertEngineScripts(const std::string& recordPath) {
    try {
        platform::ini::Document record;
        (void)platform::ini::Load(recordPath, record);
        if (alerts::RecordNumber(record, "Auto-Response") == 1 &&
            state::Settings().notifyRunningActions != 2) {
            ReportRunTimeActivity(kActivity, "s", kActAutoResponse);
            return 1;
        }
        const auto mask = static_cast<uint32_t>(alerts::RecordNumber(record, "AlertLevel"));
        for (const Kind& k : kKinds)
            (void)SendAlertViaAlertEngine(k.code, recordPath, k.levelName, k.entryName, mask);
    } catch (...) {
        // Nothing of the record is lost: it stays on disk for the other channels.
    }
    return 1;
}

void SetCommandWaitForTests(CommandWaitFunction wait) {
    std::lock_guard<std::mutex> lock(g_seamMutex);
    g_wait = std::move(wait);
}

}  // namespace twrv::engine
