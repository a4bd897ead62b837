// End to end: a check that fails in a monitor running in trace mode raises an
// alert, and the notification thread's alert engine runs one entry of each
// of the five kinds, each reaching its real peer (a shell command, a python3
// script, aiosmtpd, rsyslogd and python3's http.server).
#include <gtest/gtest.h>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/alert_engine.h"
#include "peer_servers.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "smtp_servers.h"
#include "twRVREG/twRVREG.h"

namespace {

// A file that does not exist yet reads as empty text, which lets the wait loop below poll for
// ran.txt before any script has created it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Polls done every 20 ms and returns false once limitMs has passed. The condition is tested before
// the clock, so it gets one try even with a limit of 0, and the steady clock keeps changes of the
// system time out of the limit.
template <typename F>
bool WaitUntil(F done, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(AlertEngineEndToEnd, FailingCheckRunsOneEntryOfEachKindAgainstItsPeer) {
    char tmpl[] = "/tmp/twrv-engine-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    // Removes the instance whatever way the test ends (after the peers stop).
    struct RemoveDir {
        std::string dir;
        ~RemoveDir() { { std::error_code ignored; std::filesystem::remove_all(dir, ignored); } }
    } removeRoot{root};
    // The root is set before the settings are written and the monitor is started; both have to
    // work on this instance. The log is later read from below the same root.
    setenv("TWRV_ROOT", root.c_str(), 1);
    setenv("TWRV_SCM_BACKEND", "builtin", 1);
    const std::string home = root + "/var/lib/twrv", files = root + "/files";
    for (const std::string& d : {home, files, root + "/http", root + "/smtp", root + "/syslog"})
        ASSERT_TRUE(twrv::platform::MakeDirs(d));

    // Declared after removeRoot and so destroyed before it: the servers have stopped by the time
    // their directories are deleted. Keep this order.
    twrv::testing::HttpRecorder http;
    twrv::testing::SmtpSink smtp;
    twrv::testing::SysLogServer syslog;
    std::string why;
    ASSERT_TRUE(http.Start(root + "/http", &why)) << why;
    ASSERT_TRUE(smtp.Start(root + "/smtp", &why)) << why;
    ASSERT_TRUE(syslog.Start(root + "/syslog", &why)) << why;

    for (const auto& [name, value] :
         {std::pair<const char*, std::string>{"Home", home}, {"DataDirectory", home + "/data"},
          {"HTMLTargetDirectory", home + "/html"}, {"ImagesDirectory", home + "/images"},
          {"LogFile", "monitor.log"}})
        ASSERT_EQ(twRVREG_WriteText(kProductKey, name, value.c_str()), 0);
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "PerfInterval", 1), 0);
    // Check alerts are marked as raised by the check evaluation, which the
    // engine serves only when "NotifyRunningActions" is 2.
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "NotifyRunningActions", 2), 0);
    const std::string check = std::string(kProductKey) + "\\Performance\\High no. Running processes";
    ASSERT_EQ(twRVREG_WriteFlag(check.c_str(), "Enabled", 1), 0);
    // A threshold of 1 process is exceeded on any machine running this test, since the test and
    // the monitor already make two. AlertLevel 2 has to match the level mask 2 given to the
    // entries below.
    for (const auto& [name, value] : {std::pair<const char*, long>{"Threshold", 1}, {"AlertLevel", 2},
                                      {"ActionToTake", 0}, {"CountBeforeAction", 0}})
        ASSERT_EQ(twRVREG_WriteNumber(check.c_str(), name, value), 0);

    // One entry of each kind.
    Write(files + "/cmd.sh", "echo \"cmd <$$TITLE> $1\" >> '" + files + "/ran.txt'\n");
    // This script and cmd.sh append to the same ran.txt, so the order of its lines shows the order
    // in which the two kinds ran.
    Write(files + "/note.py", "open('" + files + "/ran.txt', 'a').write('vb <$$PERFNAME>\\n')\n");
    // The peers' ports are known only once the servers have started, so the entry files are
    // written after that.
    Write(files + "/mail.txt", "RV-Server: 127.0.0.1\nRV-Port: " + std::to_string(smtp.Port()) +
                                   "\nRV-SendFrom: monitor@test\nRV-SendTo: oncall@test\n"
                                   "RV-Subject: <$$TITLE>\nValue <$$PERFVALUE>\n");
    Write(files + "/log.txt", "RV-Server: 127.0.0.1\nRV-Port: " + std::to_string(syslog.Port()) +
                                  "\n<$$TITLE>\n");
    Write(files + "/web.txt", "RV-HTTPServer: 127.0.0.1\nRV-Port: " + std::to_string(http.Port()) +
                                  "\nRV-URL: /sms\nRV-Method: GET\nRV-Param: text=<$$TITLE>\n"
                                  "RV-HTTPResult: 200\n");
    const std::string key = twrv::engine::AlertEngineKeyPath();
    for (const auto& [base, entry] :
         {std::pair<const char*, std::string>{"ScriptCMD", files + "/cmd.sh first"},
          {"ScriptVB", files + "/note.py"}, {"ScriptSMTP", files + "/mail.txt"},
          {"ScriptSysLog", files + "/log.txt"}, {"ScriptHTTP", files + "/web.txt"}}) {
        // Entry number 1 of a kind is a pair of values, for example ScriptCMD1 with the text and
        // ScriptCMDLevel1 with the mask.
        ASSERT_EQ(twRVREG_WriteText(key.c_str(), (std::string(base) + "1").c_str(), entry.c_str()), 0);
        ASSERT_EQ(twRVREG_WriteNumber(key.c_str(), (std::string(base) + "Level1").c_str(), 2), 0);
    }

    pid_t pid = -1;
    ASSERT_EQ(twrv::platform::StartProcess({TWRV_PERF_BIN, "/TRACE"}, {}, pid), 0);
    const bool delivered = WaitUntil(
        [&] {
            // The four results are awaited together. Only the script's line is looked for in
            // ran.txt; the command's line is checked after the monitor has stopped.
            return !http.Requests().empty() && !smtp.Messages().empty() &&
                   !syslog.Lines().empty() &&
                   ReadFile(files + "/ran.txt").find("vb ") != std::string::npos;
        },
        30000);
    ::kill(pid, SIGINT);
    // SIGINT asks for an orderly stop. If that takes over 30 seconds the process is killed, so
    // that it does not outlive its root, but ended keeps the first result and the test still
    // fails.
    const auto ended = twrv::platform::WaitProcess(pid, 30000, nullptr);
    if (ended != twrv::platform::WaitResult::Exited) {
        ::kill(pid, SIGKILL);
        twrv::platform::WaitProcess(pid, 5000, nullptr);
    }
    // Read after the monitor has gone, so a failure message shows its log to the end.
    const std::string log = ReadFile(root + "/var/log/twrv/monitor.log");
    ASSERT_TRUE(delivered) << log << ReadFile(files + "/ran.txt");
    EXPECT_EQ(ended, twrv::platform::WaitResult::Exited);

    const std::string title = "High no. Running processes";
    const std::string ran = ReadFile(files + "/ran.txt");
    // "first" is the parameter behind the path in the ScriptCMD1 entry, and the title comes from
    // the placemarker.
    EXPECT_EQ(ran.substr(0, ran.find('\n') + 1), "cmd " + title + " first\n");
    EXPECT_NE(ran.find("vb " + title + "\n"), std::string::npos) << ran;
    EXPECT_NE(ran.find("cmd "), std::string::npos);
    EXPECT_LT(ran.find("cmd "), ran.find("vb "));
    EXPECT_EQ(smtp.Messages()[0].to, std::vector<std::string>{"oncall@test"});
    // The match stops after "Value " because the number of processes differs from run to run.
    EXPECT_NE(smtp.Messages()[0].data.find("Subject: " + title + "\r\n\r\nValue "),
              std::string::npos);
    const std::string line = syslog.Lines()[0];
    // The syslog priority is facility times 8 plus severity. The file names neither, so these are
    // the defaults: 14 * 8 + 1 = 113.
    EXPECT_EQ(line.substr(0, 6), "<113> ");
    EXPECT_EQ(line.substr(line.size() - title.size() - 1), " " + title);
    // The 36 characters end in the middle of the third %20, which is enough to show that the
    // spaces of the title are encoded.
    EXPECT_EQ(http.Requests()[0].substr(0, 36), "GET /sms?text=High%20no.%20Running%2");
    EXPECT_EQ(log.find("Alert Engine Configuration Error"), std::string::npos) << log;
}

}  // namespace
