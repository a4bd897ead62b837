// The service entry's own rules: command line, status reports, console
// helpers and the system error text.
#include "service/service_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/clock.h"
#include "platform/scm/scm.h"
#include "state/monitor_state.h"
#include "service/service_main.h"
#include "twRVLog/twRVLog.h"

namespace svc = twrv::service;
namespace st = twrv::state;

namespace {

TEST(CommandLine, OnlyTheFirstArgumentCountsAndCaseIsIgnored) {
    using C = svc::CommandLine;
    struct Case {
        std::vector<const char*> args;
        C expected;
    };
    // Three matching rules meet in this table. "/register" and "/unregister" must be the whole
    // argument, so "/register2" is refused. "/trace" may stand anywhere in the argument, so
    // "abc/tracexyz" passes while "trace" without the slash does not. The help options are
    // case-sensitive, so "--HELP" is refused. A missing argument gives Dispatch, but an empty one
    // is Unrecognised.
    const std::vector<Case> cases = {
        {{"twRVPerf"}, C::Dispatch},
        {{"twRVPerf", "/register"}, C::Register},
        {{"twRVPerf", "/REGISTER"}, C::Register},
        {{"twRVPerf", "/ReGiStEr"}, C::Register},
        {{"twRVPerf", "-register"}, C::Unrecognised},
        {{"twRVPerf", "/unregister"}, C::Unregister},
        {{"twRVPerf", "/UNREGISTER", "/register"}, C::Unregister},
        {{"twRVPerf", "/register2"}, C::Unrecognised},
        {{"twRVPerf", "/trace"}, C::Trace},
        {{"twRVPerf", "/TraceFull"}, C::Trace},
        {{"twRVPerf", "/TRACENOMSG"}, C::Trace},
        {{"twRVPerf", "abc/tracexyz"}, C::Trace},
        {{"twRVPerf", "/TRAC"}, C::Unrecognised},
        {{"twRVPerf", "trace"}, C::Unrecognised},
        {{"twRVPerf", ""}, C::Unrecognised},
        {{"twRVPerf", "--help"}, C::Help},
        {{"twRVPerf", "-h"}, C::Help},
        {{"twRVPerf", "--HELP"}, C::Unrecognised},
    };
    for (const auto& c : cases) {
        // The cast only fits the char** parameter; the strings are literals, so the parser must
        // not write to them. No null pointer ends this array: the count passed along is its only
        // bound.
        std::vector<char*> argv;
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(svc::ParseCommandLine(static_cast<int>(argv.size()), argv.data()), c.expected)
            << (c.args.size() > 1 ? c.args[1] : "(none)");
    }
}

// What each trace option echoes on the console.
TEST(CommandLine, TraceOptionsChooseTheEcho) {
    struct Case {
        const char* arg;
        int level;
        bool alerts;
    };
    // The options are found inside longer text, and "/tracefull" and "/TraceNoMsg" both contain
    // "/trace". The longer names therefore have to be told apart before the plain one, or both
    // would come out as level 2 with alerts.
    for (const Case& c : {Case{"/TRACE", 2, true}, Case{"/tracefull", twrv::log::kEchoFileLevel, true},
                          Case{"x/TRACENOMSGy", 1, false}, Case{"/TraceNoMsg", 1, false}}) {
        const svc::TraceEcho e = svc::TraceEchoOf(c.arg);
        EXPECT_EQ(e.logLevel, c.level) << c.arg;
        EXPECT_EQ(e.alerts, c.alerts) << c.arg;
    }
}

// An instance's own ODBC file is used when the environment names none; one
// named in the environment wins, and the system instance keeps the driver
// manager's files.
TEST(CommandLine, InstanceOdbcIniIsFoundWithoutTheEnvironment) {
    char tmpl[] = "/tmp/twrv-odbc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    const std::string ini = root + "/etc/twrv/odbc.ini";
    std::filesystem::create_directories(root + "/etc/twrv");
    // The values are copied because a later setenv or unsetenv may invalidate the pointer getenv
    // returned. The pointers themselves are kept only to tell an unset variable from an empty one
    // when restoring.
    const char* saved = std::getenv("ODBCINI");
    const std::string savedValue = saved ? saved : "";
    const char* savedRoot = std::getenv("TWRV_ROOT");
    const std::string savedRootValue = savedRoot ? savedRoot : "";

    setenv("TWRV_ROOT", root.c_str(), 1);
    unsetenv("ODBCINI");
    svc::UseInstanceOdbcIni();
    EXPECT_EQ(std::getenv("ODBCINI"), nullptr);  // no file yet: nothing set
    // The file appears between two calls with the same environment, so this also shows that an
    // earlier call that found nothing is not remembered.
    std::ofstream(ini) << "[TwrvAlerts]\nDriver=SQLite3\n";
    svc::UseInstanceOdbcIni();
    ASSERT_NE(std::getenv("ODBCINI"), nullptr);
    EXPECT_EQ(std::string(std::getenv("ODBCINI")), ini);
    setenv("ODBCINI", "/elsewhere/odbc.ini", 1);
    svc::UseInstanceOdbcIni();
    EXPECT_EQ(std::string(std::getenv("ODBCINI")), "/elsewhere/odbc.ini");
    // The root "/" stands for the system instance. ODBCINI is cleared first, so that finding it
    // unset afterwards is due to the root and not to a value left from the step before.
    setenv("TWRV_ROOT", "/", 1);
    unsetenv("ODBCINI");
    svc::UseInstanceOdbcIni();
    EXPECT_EQ(std::getenv("ODBCINI"), nullptr);

    if (saved) setenv("ODBCINI", savedValue.c_str(), 1); else unsetenv("ODBCINI");
    if (savedRoot) setenv("TWRV_ROOT", savedRootValue.c_str(), 1); else unsetenv("TWRV_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

TEST(CommandLine, UnrecognisedParameterWritesTheEventLineAndFails) {
    char tmpl[] = "/tmp/twrv-cl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string log = std::string(tmpl) + "/events.log";
    // Syslog is switched off and the log file set before RunMonitor, so that the event line ends
    // up in a file this test can read.
    twrv::log::SetSyslogEnabled(false);
    ASSERT_EQ(twRVLog_SetFile(log.c_str()), 1);
    char prog[] = "twRVPerf", arg[] = "-register";
    char* argv[] = {prog, arg};
    EXPECT_EQ(svc::RunMonitor(2, argv), 1);
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    // The number before the source name is the level of the line: 1 here, while the warnings
    // checked in the service main tests carry 2.
    EXPECT_NE(ss.str().find(" 1 twRVSvc main: The Ravelin Monitor was started with an "
                            "unrecognised parameter - -register"),
              std::string::npos)
        << ss.str();
    std::error_code ignored;
    std::filesystem::remove_all(tmpl, ignored);
}

// Collects every status record that reaches the sink. The value of ok is what the sink answers, so
// a test can play a report that fails.
class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        st::ResetMonitorState();
        svc::SetStatusSink([this](const svc::StatusRecord& r) {
            sent.push_back(r);
            return ok;
        });
    }
    // The sink holds a pointer to this fixture and must be gone before the fixture is destroyed.
    void TearDown() override { svc::SetStatusSink(nullptr); }
    std::vector<svc::StatusRecord> sent;
    bool ok = true;
};

// The check point counter is not restarted by the running report in between: that record shows 0,
// yet the stop-pending one after it must be higher than the last start-pending one.
TEST_F(StatusTest, CheckPointsRiseAcrossPendingStatesAndAreZeroOtherwise) {
    svc::ReportStatus(svc::kStateStartPending, 0, 30000);
    svc::ReportStatus(svc::kStateStartPending, 0, 30000);
    svc::ReportStatus(svc::kStateRunning, 0, 30000);
    svc::ReportStatus(svc::kStateStopPending, 0, 30000);
    svc::ReportStatus(svc::kStateStopped, 0, 0);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_LT(sent[0].checkPoint, sent[1].checkPoint);
    EXPECT_EQ(sent[2].checkPoint, 0u);
    EXPECT_LT(sent[1].checkPoint, sent[3].checkPoint);
    EXPECT_EQ(sent[4].checkPoint, 0u);
    // No control is accepted while the start is pending; stop is accepted from the running state
    // on.
    EXPECT_EQ(sent[0].controlsAccepted, 0u);
    EXPECT_EQ(sent[2].controlsAccepted, svc::kAcceptStop);
    EXPECT_EQ(sent[3].waitHint, 30000u);
    for (const auto& r : sent) EXPECT_EQ(r.serviceType, svc::kOwnProcess);
}

// In trace mode the report counts as a success (1) without reaching the sink. Outside it the
// sink's refusal comes back as 0.
TEST_F(StatusTest, TraceModeReportsNothingAndAFailedReportGivesZero) {
    st::g_traceMode = 1;
    EXPECT_EQ(svc::ReportStatus(svc::kStateRunning, 0, 0), 1);
    EXPECT_TRUE(sent.empty());
    st::g_traceMode = 0;
    ok = false;
    EXPECT_EQ(svc::ReportStatus(svc::kStateRunning, 0, 0), 0);
}

TEST_F(StatusTest, StopControlReportsStopPendingAndSetsTheStopEvent) {
    // An empty component table and a fresh state keep the work of earlier tests out of what the
    // stop handler does here.
    svc::Components() = svc::ComponentTable{};
    svc::ResetServiceMainState();
    svc::ControlHandler(svc::kControlStop);
    EXPECT_TRUE(st::StopEvent().IsSet());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().currentState, svc::kStateStopPending);
    // Only the first report must have a wait hint of 0. More stop-pending reports may follow it,
    // so the last one is checked for its state alone.
    EXPECT_EQ(sent.front().waitHint, 0u);
    EXPECT_EQ(sent.back().currentState, svc::kStateStopPending);
}

TEST(Console, BannerEchoAndASecondCtrlCThatDoesNothing) {
    std::string out;
    // The output function refers to a local string, so it is taken off again at the end of the
    // test.
    svc::SetConsoleOutput([&](const std::string& t) { out += t; });
    st::ResetMonitorState();
    svc::ResetServiceMainState();
    svc::Components() = svc::ComponentTable{};
    st::g_traceMode = 1;
    svc::TraceBanner(svc::kDisplayName);
    const std::string stars(70, '*');
    EXPECT_EQ(out, "\n" + stars + " \n\n" + svc::kDisplayName +
                       "\nThe monitor has been started in trace mode. To stop,\n"
                       "hit CTRL-C, CTRL-BRK, or close this window\n\n" +
                       stars + "\n\n");
    out.clear();
    EXPECT_TRUE(svc::ConsoleControlHandler(0));
    // The line starts with the time of day, hence a pattern instead of a fixed text.
    EXPECT_TRUE(std::regex_match(out, std::regex(
        R"(\d\d:\d\d\.\d\d - Stopping the Service\. Please wait \.\.\.\n)"))) << out;
    EXPECT_TRUE(st::StopEvent().IsSet());
    out.clear();
    // The second key press is still answered as handled, which keeps the default action from
    // ending the process, but it prints nothing because the stop is already under way.
    EXPECT_TRUE(svc::ConsoleControlHandler(1));   // CTRL-BREAK, already stopping
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(svc::ConsoleControlHandler(2));  // window closed: not handled
    st::g_traceMode = 0;
    svc::SetConsoleOutput(nullptr);
}

TEST(SystemError, TextWithNumberOrEmpty) {
    // The number is appended in hexadecimal: 1060 is 4 * 256 + 36, so 0x424. A number without a
    // known text gives an empty string, not the bare number.
    EXPECT_EQ(svc::SystemErrorText(1060),
              twrv::platform::scm::SystemMessageText(1060) + " (0x424)");
    EXPECT_EQ(svc::SystemErrorText(2), "No such file or directory (0x2)");
    EXPECT_EQ(svc::SystemErrorText(0x7fffffff), "");
}

}  // namespace
