// The utility's shell logic: server choice, titles, launching and the apply
// completion.
#include "config/cfg_shell.h"

#include <strings.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/host.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::config {

namespace {

// Keeps the selected server for the whole program and carries out the shell's actions: naming the
// sheet, opening reports, logs and help, and finishing an apply. Whatever is opened goes through
// Launch, which uses the launcher set by SetLauncher or else StartDetached. A false result travels
// back up to the function that tells the user. Settings are read and written through twRVREG, and
// ApplyCompletion stores the update stamp before it deals with a restart.
constexpr const char* kLocalTitle = "Tarnwell Ravelin Configuration Utility - Local Machine";
constexpr const char* kRemoteTitle = "Tarnwell Ravelin Configuration Utility on ";
constexpr const char* kHelpMissingHome =
    "The Home directory for the Ravelin Monitor is not set in the local Registry";
constexpr const char* kHelpNoHandler =
    "Unable to launch the HTML file because no file association is available for the browser "
    "or the required file is missing ...";
constexpr const char* kOpenFailed[] = {
    "Unable to open ", " because no program on this machine could open it. A web browser "
                       "opens the pages and the help; $VISUAL or $EDITOR, else the desktop, "
                       "opens text files."};
constexpr const char* kRestartQuestion =
    "In order to apply any changes made, the Ravelin Monitor service must be restarted.\n\n"
    "Would you like to restart the Ravelin Monitor now ...?";
constexpr const char* kLogFileRefused[] = {
    "The new log file (", ") cannot be used. Logging will continue to use the original or "
                          "default file"};

// Guards gLauncher only; gServer and gStampClock are used without it.
std::mutex gMutex;
std::string gServer;
Launcher gLauncher;
std::function<std::time_t()> gStampClock;

// How long an opener is given to fail. xdg-open without a browser (or with
// a browser it cannot start) ends within this with a non-zero status; one
// still running by then is showing the target (a browser it runs in the
// foreground), and is left to run.
constexpr uint32_t kOpenerWaitMs = 1500;

bool StartDetached(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    if (const int err = platform::StartProcess(argv, {}, pid); err != 0) {
        twRVLog_Write(2, 0, nullptr, kUtlModule, "StartDetached", "ssi", argv[0],
                      " could not be started; error ", err);
        return false;
    }
    int status = -1;
    // Anything but an exit within the wait counts as opened. A browser still running after 1500 ms
    // gives true, while an opener that ends after 200 ms with status 3 gives false and logs the 3.
    if (platform::WaitProcess(pid, kOpenerWaitMs, nullptr, &status) !=
            platform::WaitResult::Exited ||
        platform::ExitedWithSuccess(status))
        return true;
    // WEXITSTATUS has a meaning only after a normal exit, so a program ended by a signal is logged
    // as -1.
    twRVLog_Write(2, 0, nullptr, kUtlModule, "StartDetached", "ssi", argv[0],
                  " ended without opening anything; status ",
                  WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return false;
}

}  // namespace

const std::string& SelectedServer() { return gServer; }
void SetSelectedServer(const std::string& name) { gServer = name.substr(0, kMaxServerName); }
bool RemoteSelected() { return !gServer.empty(); }

std::string SheetTitle(const std::string& server) {
    if (server.empty()) return kLocalTitle;
    return kRemoteTitle + server.substr(0, kMaxServerName);
}

bool IsLocalComputerName(const std::string& name, const std::string& computerName) {
    // Only the computer name is cut: performance-server-01 is compared as performance-serv. An
    // empty computer name matches nothing, not even an empty argument.
    const std::string local = computerName.substr(0, 16);
    return !local.empty() && strcasecmp(name.c_str(), local.c_str()) == 0;
}

int ConnectToServer(const std::string& name) { return twRVREG_SetRemoteRoot(name.c_str()); }

void FetchAndSetLogging() {
    // Always the local machine's settings: the utility logs where it runs.
    std::string file;
    twRVREG_ReadText(kProductKey, "LogFile", file, 260, "TWLRV.LOG");
    const long defLevel = 3;
    long level = defLevel;
    twRVREG_ReadNumber(kProductKey, "LogLevel", &level, &defLevel);
    // The level is set before the file, so the message about a refused file already falls under
    // the configured level.
    twRVLog_SetLevel(static_cast<int>(level));
    if (!twRVLog_SetFile(file.c_str()))
        twRVLog_Write(2, 0, nullptr, kUtlModule, "FetchAndSetLogging", "sss", kLogFileRefused[0],
                      file, kLogFileRefused[1]);
}

std::string ReportsAddress(const std::string& server, long port) {
    const std::string p = std::to_string(port);
    if (server.empty()) return "http://localhost:" + p;
    if (server.rfind("\\\\", 0) == 0) return "http://" + server.substr(2) + ":" + p;
    return "http://" + server + ":" + p;
}

std::string AlertLogPath(const std::string& dataDir) { return dataDir + "/AlertLog.txt"; }

std::string HelpFilePath(const std::string& home) {
    return home + "/help/" + kHelpFileName;
}

std::string InstalledHelpFilePath() {
    return platform::UnderRoot(std::string("usr/share/twrv/help/") + kHelpFileName);
}

void SetLauncher(Launcher launcher) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLauncher = std::move(launcher);
}

// The launcher is copied under the lock and called after its release, so a slow launcher holds up
// nobody and one that calls SetLauncher does not deadlock.
bool Launch(const std::vector<std::string>& argv) {
    Launcher l;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        l = gLauncher;
    }
    return l ? l(argv) : StartDetached(argv);
}

bool OpenWithDesktop(const std::string& target) { return Launch({"xdg-open", target}); }

// The first variable that yields a word decides. With VISUAL set to "code -w" the arguments are
// code, -w and the path, which stays one argument even with blanks in it. If that editor fails,
// the result is false; EDITOR and the desktop are not tried after it.
bool OpenTextFile(const std::string& path) {
    for (const char* var : {"VISUAL", "EDITOR"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::vector<std::string> argv = platform::SplitCommandLine(v);
        if (argv.empty()) continue;
        argv.push_back(path);
        return Launch(argv);
    }
    return OpenWithDesktop(path);
}

bool ReportOpenFailure(bool opened, const std::string& target, Prompter& prompter) {
    if (!opened)
        prompter.Message(kOpenFailed[0] + target + kOpenFailed[1], "Tarnwell", Icon::Warning,
                         Buttons::Ok);
    // The result is passed through unchanged, so callers can report a failure and return in one
    // step.
    return opened;
}

bool OpenReports(Prompter& prompter) {
    const long def = 0;
    long port = 0;
    twRVREG_ReadNumber(kProductKey, "HTTPListenPortNo", &port, &def);
    const std::string address = ReportsAddress(gServer, port);
    return ReportOpenFailure(OpenWithDesktop(address), address, prompter);
}

bool DisplayLogFile(Prompter& prompter) {
    std::string dir;
    // A missing or empty directory returns false without a message; the user is told only when an
    // opener fails.
    if (twRVREG_ReadText(kProductKey, "DataDirectory", dir, 261, nullptr) != kRegOk ||
        dir.empty())
        return false;
    const std::string log = AlertLogPath(dir);
    return ReportOpenFailure(OpenTextFile(log), log, prompter);
}

// Returns 1 only when the opener succeeded. Messages appear only when showErrors is 1: a missing
// home directory goes to the log call with the owner, while a missing page or a failed opener goes
// to the prompter.
int twRVUTL_LaunchHelpFile(void* owner, const std::string& anchor, int showErrors,
                           Prompter& prompter) {
    std::string home;
    if (twRVREG_ReadText(kProductKey, "Home", home, 261, nullptr) != kRegOk || home.empty()) {
        if (showErrors == 1)
            twRVLog_Write(1, 1, owner, kUtlModule, "twRVUTL_LaunchHelpFile", "s",
                          kHelpMissingHome);
        return 0;
    }
    // The help page is a local file: the anchor goes on as a file: address,
    // which is how a browser is told where on the page to start.
    // The page in the home directory, else the one the utility's package
    // installs.
    std::string file = HelpFilePath(home);
    if (::access(file.c_str(), R_OK) != 0) file = InstalledHelpFilePath();
    if (::access(file.c_str(), R_OK) != 0) {
        if (showErrors == 1)
            prompter.Message(kHelpNoHandler, "Tarnwell", Icon::Warning, Buttons::Ok);
        return 0;
    }
    // The page is there: a failure is the opener's, and is told as such.
    const bool started = OpenWithDesktop("file://" + file + anchor);
    if (started) return 1;
    if (showErrors == 1)
        prompter.Message(kOpenFailed[0] + file + kOpenFailed[1], "Tarnwell", Icon::Warning,
                         Buttons::Ok);
    return 0;
}

void SetStampClock(std::function<std::time_t()> now) { gStampClock = std::move(now); }

std::string FormatConfigUpdateTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // Month names are the C locale's: the stamp is read by people and by
    // the monitor's pages, never parsed back.
    const size_t n = std::strftime(buf, sizeof buf, "%B %d, %Y %H:%M:%S", &tm);
    // strftime returns the length it wrote, or 0 when the text does not fit, which gives an empty
    // string here.
    return std::string(buf, n);
}

bool ApplyCompletion(const ApplySheet& sheet, int pageIndex, int restartBox,
                     Prompter& prompter) {
    // Only the created page with the highest index goes on. With pages 0, 2 and 5 created, 0 and 2
    // return false and 5 completes the apply, so the stamp and the restart question come once,
    // provided that page is applied last.
    for (int created : sheet.createdPages)
        if (pageIndex < created) return false;  // a later page finishes the apply
    // With nothing changed the completion still counts as done, but without a stamp, a question or
    // a restart.
    if (!sheet.applyEnabled) return true;
    const std::time_t now = gStampClock ? gStampClock() : std::time(nullptr);
    // Stored ahead of the restart decision, so the stamp is written even when the answer is No.
    twRVREG_WriteText(kProductKey, "LastConfigUpdateTime", FormatConfigUpdateTime(now).c_str());
    int restart = restartBox;
    // A negative box means the asking page has none, so the stored flag decides, with 0 when it is
    // absent.
    if (restart < 0) {
        const int def = 0;
        restart = 0;
        twRVREG_ReadFlag(kProductKey, "StartAutomatically", &restart, &def);
    }
    // A value of 1 restarts without asking; any other value asks first. The restart function may
    // be unset, and calling an empty std::function throws, hence the test before each call. Its
    // result does not change the return value.
    if (restart == 1) {
        if (sheet.restart) sheet.restart();
    } else if (prompter.Message(kRestartQuestion, "Apply Changes Now", Icon::Question,
                                Buttons::YesNo) == Answer::Yes) {
        if (sheet.restart) sheet.restart();
    }
    return true;
}

}  // namespace twrv::config
