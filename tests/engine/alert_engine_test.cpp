// The alert engine's dispatch: entry splitting, command and script runs with
// their copies, the wait limit, level masks, schedules, the auto-response
// rule and the internal error records of misconfigured entries.
#include "engine/alert_engine.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "alerts/recipients.h"
#include "engine_test_support.h"

namespace twrv::engine {
namespace {

using testing::Exists;
using testing::ReadText;
using testing::WriteText;

// The split falls at the first space, unless the entry starts with a quote, in which case it falls
// after the closing quote. The quotes stay part of the path: "/opt/my dir/run.sh" one two gives
// the quoted path and "one two". Unquoted, /opt/my dir/run.sh is cut into /opt/my and dir/run.sh,
// and an unclosed quote makes the whole text the path.
TEST(SplitScriptCommand, PathsAndParameters) {
    struct Case {
        const char* entry;
        const char* path;
        const char* params;
    };
    const Case cases[] = {
        {"/opt/run.sh", "/opt/run.sh", ""},
        {"/opt/run.sh a b", "/opt/run.sh", "a b"},
        {"\"/opt/my dir/run.sh\" one two", "\"/opt/my dir/run.sh\"", "one two"},
        {"\"/opt/my dir/run.sh\"", "\"/opt/my dir/run.sh\"", ""},
        {"/opt/my dir/run.sh", "/opt/my", "dir/run.sh"},
        {"\"/opt/unclosed", "\"/opt/unclosed", ""},
    };
    for (const Case& c : cases) {
        // The junk starting values show that both outputs are overwritten; with empty strings, a
        // params left untouched would pass for the expected "".
        std::string path = "x", params = "y";
        EXPECT_EQ(SplitScriptCommand(c.entry, path, params), 1);
        EXPECT_EQ(path, c.path) << c.entry;
        EXPECT_EQ(params, c.params) << c.entry;
    }
}

class AlertEngineTest : public testing::EngineFixture {
protected:
    // A shell script that appends a line of its placemarkers, parameters,
    // working directory, own path and mode to out.txt, and notes where its
    // standard input comes from and whether it sees the test's marker file.
    std::string ShellScript(const std::string& name, const std::string& tag) {
        const std::string path = File(name);
        // Two kinds of $$ meet here. The engine replaces the <$$NAME> placemarkers in its copy
        // before the shell sees them, while the bare $$ in /proc/$$/fd is left for the shell,
        // which expands it to its own process id. The descriptors listed are therefore those the
        // shell was started with, not those of readlink or ls.
        WriteText(path, "echo \"" + tag + "|<$$ERROR>|<$$SERVER>|<$$ALERTLEVEL>|$1|$2|$(pwd)|$0|"
                            "$(stat -c %a \"$0\")\" >> '" + File("out.txt") + "'\n"
                            "readlink /proc/$$/fd/0 > '" + File("stdin.txt") + "'\n"
                            "ls -l /proc/$$/fd/ > '" + File("fds.txt") + "'\n");
        return path;
    }
    // A missing out.txt reads as empty text and gives no lines, so an empty result also means that
    // no script has run.
    std::vector<std::string> OutLines() const {
        std::vector<std::string> lines;
        std::istringstream s(ReadText(File("out.txt")));
        for (std::string l; std::getline(s, l);) lines.push_back(l);
        return lines;
    }
};

TEST_F(AlertEngineTest, CommandEntryRunsItsSubstitutedCopyInTheHomeDirectory) {
    // A descriptor the monitor holds open must not reach the child.
    const int marker = ::open(File("marker-not-inherited").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(marker, 0);
    // The path holds a space, so it has to be quoted for "one two" to be split off as parameters.
    Entry("ScriptCMD", 1, "\"" + ShellScript("my script.sh", "cmd") + "\" one two", 1);
    const std::string record = Alert(1);
    EXPECT_EQ(RunAlertEngineScripts(record), 1);
    ::close(marker);

    ASSERT_EQ(OutLines().size(), 1u) << LogText();
    // Field by field: tag, message, server, level, the two parameters, working directory, $0 and
    // file mode. $0 names the copy in the home directory and not the configured script, and mode
    // 700 keeps that copy to its owner.
    EXPECT_EQ(OutLines()[0], "cmd|Disk full on /var|SRV1|1|one|two|" + root_ + "/home|" +
                                 Copy(".bat") + "|700");
    EXPECT_EQ(ReadText(File("stdin.txt")), "/dev/null\n");
    EXPECT_EQ(ReadText(File("fds.txt")).find("marker-not-inherited"), std::string::npos);
    EXPECT_FALSE(Exists(Copy(".bat")));
    EXPECT_TRUE(InternalErrors().empty());
}

// Values that a shell would run if it parsed them reach the command through
// its environment unchanged, and nothing in them runs. A variable of another
// error type's placemarker that the monitor itself inherited is not passed on.
TEST_F(AlertEngineTest, CommandGetsThePlacemarkerValuesInItsEnvironmentAndRunsNoneOfThem) {
    // Both forms of command substitution are used, each with its own marker file, so a failure
    // shows which value was run and in which form.
    const std::string hostileMessage = "load $(touch " + File("ran1") + ") `touch " +
                                       File("ran2") + "` end";
    const std::string hostileTitle = "t \"q\" $(touch " + File("ran3") + ")\" `touch " +
                                     File("ran4") + "`";
    // The script reads environment variables and has no placemarkers, so nothing is substituted
    // into its text. ${TWRV_DRIVE-unset} prints "unset" just when the variable is absent; a
    // variable passed on with an empty value would print an empty line and fail the comparison.
    WriteText(File("env.sh"),
              "printf '%s\\n' \"$TWRV_ERROR\" \"$TWRV_TITLE\" \"$TWRV_TEST\" \"$TWRV_SERVER\" "
              "\"$TWRV_INFO1\" \"$TWRV_PERFNAME\" \"$TWRV_PERFVALUE\" \"$TWRV_ALERTLEVEL\" "
              "\"$TWRV_TIMELOGGED_MDY\" \"${TWRV_DRIVE-unset}\" > '" +
                  File("out.txt") + "'\n");
    Entry("ScriptCMD", 1, File("env.sh"), 2);
    setenv("TWRV_DRIVE", "inherited", 1);
    // NotifyError gets a string of its own, so the expected text stays as it was whatever the call
    // does to its argument.
    std::string message = hostileMessage;
    ASSERT_EQ(alerts::NotifyError(8, 2, 0, hostileTitle, "CPU Usage", message, "CPU Usage", "90",
                                  "97", 0),
              1);
    // The alert above is the first one raised in a fresh instance root, so its record is number 1.
    RunAlertEngineScripts(alerts::RecordPath(1));
    unsetenv("TWRV_DRIVE");

    // The time depends on when the alert was raised, so it is read back from the record.
    // TWRV_TIMELOGGED_MDY must then equal that same text with its date fields swapped.
    const std::string logged =
        platform::ini::GetString(alerts::RecordPath(1), "Default", "Time", "");
    // The order follows the printf arguments in env.sh. The title is expected twice because
    // TWRV_TITLE and TWRV_TEST both carry it here.
    const std::vector<std::string> expected = {
        hostileMessage, hostileTitle, hostileTitle, "SRV1", "CPU Usage", "CPU Usage", "97", "2",
        alerts::SwapDateFields(logged), "unset"};
    EXPECT_EQ(OutLines(), expected) << LogText();
    for (const char* f : {"ran1", "ran2", "ran3", "ran4"}) EXPECT_FALSE(Exists(File(f))) << f;
    EXPECT_FALSE(Exists(Copy(".bat")));
}

TEST_F(AlertEngineTest, UnquotedPathWithASpaceIsTriedAgainWhole) {
    Entry("ScriptCMD", 1, ShellScript("my script.sh", "cmd"), 1);
    RunAlertEngineScripts(Alert(1));
    ASSERT_EQ(OutLines().size(), 1u) << LogText();
    // The whole text was the path: no parameters are left over.
    EXPECT_EQ(OutLines()[0].substr(0, 34), "cmd|Disk full on /var|SRV1|1|||" + root_.substr(0, 3))
        << OutLines()[0];
    EXPECT_TRUE(InternalErrors().empty());
}

TEST_F(AlertEngineTest, ScriptEntryRunsWithTheScriptHost) {
    // The placemarker sits inside a Python string literal, so the title has to be in the script's
    // text before the interpreter reads it. The parameters arrive separately through sys.argv.
    WriteText(File("note.py"), "import os, sys\n"
                               "open(" "'" + File("out.txt") + "', 'a').write("
                               "'vb|' + '|'.join(sys.argv[1:]) + '|<$$TITLE>|' + os.getcwd() + '\\n')\n");
    // Mask 1023 has its ten lowest bits set, so it shares a bit with alert level 4 and the entry
    // is served.
    Entry("ScriptVB", 1, File("note.py") + " alpha beta", 1023);
    RunAlertEngineScripts(Alert(4));
    ASSERT_EQ(OutLines().size(), 1u) << LogText();
    EXPECT_EQ(OutLines()[0], "vb|alpha|beta|High CPU usage|" + root_ + "/home");
    EXPECT_FALSE(Exists(Copy(".vbs")));
}

TEST_F(AlertEngineTest, CommandStillRunningAtTheTimeOutIsLeftRunningAndItsCopyDeleted) {
    // The command waits for a file the test writes once the engine is done.
    WriteText(File("wait.sh"), "while [ ! -f '" + File("release") + "' ]; do sleep 0.01; done\n"
                               "echo done >> '" + File("out.txt") + "'\n");
    Entry("ScriptCMD", 1, File("wait.sh"), 1);
    std::vector<uint32_t> limits;
    pid_t child = -1;
    bool runningAtTimeOut = false;
    // This hook stands in for the engine's wait. It notes the limit the engine asked for but waits
    // just 50 ms, so neither the 1 second nor the 120 second limit has to pass in real time. The
    // result of the short wait goes back to the engine as if the full limit had run out.
    SetCommandWaitForTests([&](pid_t pid, uint32_t ms) {
        limits.push_back(ms);
        child = pid;
        const auto r = platform::WaitProcess(pid, 50, nullptr);
        // Signal 0 delivers nothing; it asks whether the process still exists.
        runningAtTimeOut = ::kill(pid, 0) == 0;
        return r;
    });

    Setting("ActionTimeout", 1);
    const auto start = std::chrono::steady_clock::now();
    RunAlertEngineScripts(Alert(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(runningAtTimeOut);
    EXPECT_FALSE(Exists(Copy(".bat")));
    EXPECT_TRUE(OutLines().empty());

    // Zero does not mean "do not wait": the engine falls back to 120000 ms, while the setting of 1
    // above became 1000 ms. The second run also replaces the first pid in child.
    Setting("ActionTimeout", 0);
    RunAlertEngineScripts(Alert(1));
    ASSERT_EQ(limits, (std::vector<uint32_t>{1000, 120000}));

    // Let both commands end on their own and make sure they did.
    WriteText(File("release"), "");
    // Polls for up to 500 times 10 ms, about 5 seconds, until both commands have written their
    // line.
    for (int i = 0; i < 500 && OutLines().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(OutLines().size(), 2u);
    ASSERT_GT(child, 0);
    // The engine left the command unreaped, so the test can still wait for it by its pid.
    EXPECT_EQ(platform::WaitProcess(child, 5000, nullptr), platform::WaitResult::Exited);
}

TEST_F(AlertEngineTest, MissingEntryIsRecordedForEveryAlertAndTheNextEntryStillRuns) {
    Entry("ScriptCMD", 1, ShellScript("first.sh", "first"), 1);
    Entry("ScriptCMD", 2, "", 1);  // level value without its entry
    Entry("ScriptCMD", 3, ShellScript("third.sh", "third"), 1);
    const std::string record = Alert(1);
    // Calling the command kind directly shows its result: 0 because entry 2 is unusable, although
    // entries 1 and 3 still run.
    EXPECT_EQ(SendAlertViaAlertEngine(kKindCommand, record, "ScriptCMDLevel", "ScriptCMD", 1), 0);
    RunAlertEngineScripts(Alert(1));
    // Two passes, one direct and one through RunAlertEngineScripts, run two usable entries each:
    // four lines. Entry 2 leaves one internal error per pass, hence two errors below.
    ASSERT_EQ(OutLines().size(), 4u);
    EXPECT_EQ(OutLines()[0].substr(0, 6), "first|");
    EXPECT_EQ(OutLines()[1].substr(0, 6), "third|");
    const std::vector<std::string> errors = InternalErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "One or more Ravelin Monitor Alert Engine files cannot be run due to "
                         "missing configuration entries. Please verify these settings using the "
                         "Configuration Utility");
}

TEST_F(AlertEngineTest, LevelMasksSchedulesAndTheAutoResponseRule) {
    Entry("ScriptCMD", 1, ShellScript("a.sh", "level2"), 2);
    // Mask 1023 matches all the levels tried below and the times span the day, so the zero mask
    // string set next is what keeps this entry from running.
    Entry("ScriptCMD", 2, ShellScript("b.sh", "never"), 1023);
    const std::string key = AlertEngineKeyPath();
    twRVREG_WriteText(key.c_str(), "ScriptCMDMask2", "0000000");
    twRVREG_WriteText(key.c_str(), "ScriptCMDStartTime2", "00:00");
    twRVREG_WriteText(key.c_str(), "ScriptCMDEndTime2", "23:59");
    Entry("ScriptCMD", 3, ShellScript("c.sh", "any"), 4);

    struct Case {
        uint32_t level;
        int autoResponse;
        long notifyRunningActions;
        std::vector<std::string> ran;
    };
    // An entry runs when its mask and the alert level share a bit: 2 and 4 share none, while 1023
    // meets both. An alert with the auto-response mark is served just when notifyRunningActions is
    // 2; 0 and 1 both hold it back.
    const Case cases[] = {
        {1, 0, 0, {}},
        {2, 0, 0, {"level2"}},
        {1023, 0, 0, {"level2", "any"}},
        {2, 1, 0, {}},
        {2, 1, 1, {}},
        {2, 1, 2, {"level2"}},
    };
    // out.txt is removed at the start of each pass, so the tags collected belong to that case
    // alone.
    for (const Case& c : cases) {
        ::unlink(File("out.txt").c_str());
        state::Settings().notifyRunningActions = c.notifyRunningActions;
        RunAlertEngineScripts(Alert(c.level, c.autoResponse));
        std::vector<std::string> ran;
        for (const auto& l : OutLines()) ran.push_back(l.substr(0, l.find('|')));
        EXPECT_EQ(ran, c.ran) << "level " << c.level << " auto " << c.autoResponse << " nra "
                              << c.notifyRunningActions;
    }
    EXPECT_TRUE(InternalErrors().empty());
}

TEST_F(AlertEngineTest, FailingEntriesBecomeInternalErrorsAndTheKindsRunInOrder) {
    WriteText(File("syslog-no-server.txt"), "text only\n");
    WriteText(File("http-bad-method.txt"), "RV-HTTPServer: 127.0.0.1\nRV-URL: /\nRV-Method: PUT\n");
    Entry("ScriptCMD", 1, ShellScript("cmd.sh", "cmd"), 1);
    Entry("ScriptVB", 1, File("missing.py"), 1);
    Entry("ScriptSysLog", 1, File("syslog-no-server.txt"), 1);
    Entry("ScriptHTTP", 1, File("http-bad-method.txt"), 1);
    // A working script entry is placed after the failing one, to show that a failure does not end
    // its kind's loop.
    WriteText(File("vb.py"), "open('" + File("out.txt") + "', 'a').write('vb|\\n')\n");
    Entry("ScriptVB", 2, File("vb.py"), 1);
    const std::string record = Alert(1);
    const std::string recordText = ReadText(record);
    EXPECT_EQ(RunAlertEngineScripts(record), 1);
    EXPECT_EQ(ReadText(record), recordText);  // the record itself is left as it was

    ASSERT_EQ(OutLines().size(), 2u);
    // The command's line comes first although the entries of the kinds were stored in a mixed
    // order; the kind decides, not the order of writing.
    EXPECT_EQ(OutLines()[0].substr(0, 4), "cmd|");
    EXPECT_EQ(OutLines()[1], "vb|");
    std::vector<std::string> errors = InternalErrors();
    // InternalErrors returns the texts in directory order, which is not defined, so they are
    // sorted. The expected list must stay in byte order too: "while" before "whilst", then HTTP
    // before SysLog.
    std::sort(errors.begin(), errors.end());
    const std::vector<std::string> expected = {
        "An error occurred while processing Alert Engine script " + File("missing.py"),
        "An error occurred whilst the Alert Engine attempted to log an alert to the HTTP Server "
        "using the file " + File("http-bad-method.txt") +
            ". Please check the Tarnwell log file & Configuration Utility settings",
        "An error occurred whilst the Alert Engine attempted to log an alert to the SysLog Server "
        "using the file " + File("syslog-no-server.txt") +
            ". Please check the Tarnwell log file & Configuration Utility settings"};
    EXPECT_EQ(errors, expected);
    const std::string log = LogText();
    EXPECT_NE(log.find("An error occurred within the Alert Engine whilst processing the file " +
                       File("missing.py") + ". One or more alerts may not have been sent"),
              std::string::npos);
    EXPECT_NE(log.find("Insufficient data available to send SysLog message - SysLog server "
                       "name/address was not specified"),
              std::string::npos);
    // Failed entries must not leave their copies behind either.
    for (const char* ext : {".bat", ".vbs", ".tmp"}) EXPECT_FALSE(Exists(Copy(ext)));
}

TEST_F(AlertEngineTest, ACopyPathHeldByAnotherFileIsNeverWrittenThrough) {
    // Whatever sits at the copy's name is removed first and the copy is
    // created afresh: a planted link cannot redirect it.
    WriteText(File("victim"), "unchanged");
    ASSERT_EQ(::symlink(File("victim").c_str(), Copy(".bat").c_str()), 0);
    Entry("ScriptCMD", 1, ShellScript("cmd.sh", "cmd"), 1);
    RunAlertEngineScripts(Alert(1));
    EXPECT_EQ(ReadText(File("victim")), "unchanged");
    // The command did run, so the link was replaced by a real copy and the entry was not simply
    // refused.
    EXPECT_EQ(OutLines().size(), 1u);
}

}  // namespace
}  // namespace twrv::engine
