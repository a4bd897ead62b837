// twrvconsole: watch a monitor from a terminal.
//
//   twrvconsole [--host HOST] [--port PORT] [--listen PORT] [--activity]
//   twrvconsole [--host HOST] [--port PORT] --get FILE [--out PATH]
//
// It opens its own listening port, registers it with the monitor on the
// monitor's web port, and prints every alert, start, stop and (with
// --activity) activity line the monitor pushes, one line each. When the
// monitor announces a restart it registers again. CTRL-C leaves the activity
// feed and exits. --get fetches one file from the monitor's home directory
// to standard output (or PATH) and exits.
//
// Pushes are accepted only from the monitor's own address, so nobody else
// can print fake alerts on an administrator's terminal.
#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/console_message.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::console::CheckCompleteConsoleMessage;
using twrv::console::ConsoleMessageLength;
using twrv::console::GenerateOutboundConsoleMessage;
using twrv::console::PositiveNumber;
using twrv::console::SplitConsoleFields;

constexpr size_t kMaxPush = 64 * 1024;
constexpr int kReadSeconds = 10;
constexpr int kRetrySeconds = 5;

// The web port of the instance: "Port" of twRVWebServer.ini in the home
// directory under TWRV_ROOT (the installed one without it), else the port
// every shipped twRVWebServer.ini names.
unsigned InstancePort() {
    const std::string ini =
        twrv::platform::JoinPath(twrv::platform::DefaultHomeDir(), "twRVWebServer.ini");
    const long port = twrv::platform::ini::GetInt(ini, "RavelinPerformance", "Port", 8080);
    return port >= 1 && port <= 65535 ? static_cast<unsigned>(port) : 8080;
}

struct Options {
    std::string host = "127.0.0.1";
    unsigned port = InstancePort();
    unsigned listen = 0;
    bool activity = false;
    std::string get;
    std::string out;
};

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: twrvconsole [--host HOST] [--port PORT] [--listen PORT] [--activity]\n"
                 "       twrvconsole [--host HOST] [--port PORT] --get FILE [--out PATH]\n"
                 "  --host      the monitor (default 127.0.0.1)\n"
                 "  --port      its web port (default: Port= of the instance's twRVWebServer.ini,\n"
                 "              else 8080)\n"
                 "  --listen    this console's own port (default: any free port)\n"
                 "  --activity  also show the run-time activity feed\n"
                 "  --get       fetch FILE from the monitor's home directory\n");
}

std::optional<unsigned> PortArg(const char* text) {
    const auto n = PositiveNumber(text ? text : "");
    if (!n || *n > 65535) return std::nullopt;
    return static_cast<unsigned>(*n);
}

std::optional<Options> ParseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            std::exit(0);
        } else if (a == "--activity") {
            o.activity = true;
        } else if ((a == "--host" || a == "--get" || a == "--out") && next) {
            (a == "--host" ? o.host : a == "--get" ? o.get : o.out) = next;
            ++i;
        } else if ((a == "--port" || a == "--listen") && next) {
            const auto p = PortArg(next);
            if (!p) {
                std::fprintf(stderr, "twrvconsole: %s needs a port from 1 to 65535\n", a.c_str());
                return std::nullopt;
            }
            (a == "--port" ? o.port : o.listen) = *p;
            ++i;
        } else {
            std::fprintf(stderr, "twrvconsole: unknown argument %s\n", a.c_str());
            Usage(stderr);
            return std::nullopt;
        }
    }
    return o;
}

// The dotted IPv4 address of a host name, "" when it does not resolve.
std::string Resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return "";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(res);
    return text;
}

// Reads until the peer closes (bounded in size and time).
std::string ReadToEnd(uint32_t* conn, size_t limit) {
    std::string all;
    std::string chunk;
    while (all.size() < limit) {
        if (twRVIP_Receive(conn, chunk, 65536, kReadSeconds) != 0) break;
        all += chunk;
    }
    return all;
}

// Sends one request on a fresh connection and returns everything answered.
std::optional<std::string> Request(const Options& o, int number, const std::string& body,
                                   size_t limit = kMaxPush) {
    std::string message;
    if (!GenerateOutboundConsoleMessage(message, number, body)) return std::nullopt;
    uint32_t conn = 0;
    if (twRVIP_Connect(&conn, o.host.c_str(), o.port, 1, "", 5) != 0) return std::nullopt;
    std::optional<std::string> answer;
    if (twRVIP_SendText(&conn, message, twrv::ip::kSendWaitAll) == 0) {
        twRVIP_EndOfTransmission(&conn);
        answer = ReadToEnd(&conn, limit);
    }
    twRVIP_Close(&conn);
    return answer;
}

// The code of an answer, -1 when it is none.
int AnswerCode(const std::string& answer) {
    const auto fields = SplitConsoleFields(answer);
    if (fields.size() < 2) return -1;
    const auto n = PositiveNumber(fields[1]);
    if (n) return static_cast<int>(*n);
    return fields[1] == "0" ? 0 : -1;
}

bool g_colour = false;

void Print(const char* colour, const std::string& kind, const std::string& text) {
    char stamp[16];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    // Control characters from the wire never reach the terminal.
    std::string clean;
    for (unsigned char c : text) clean += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    if (g_colour)
        std::printf("%s \033[%sm%-8s\033[0m %s\n", stamp, colour, kind.c_str(), clean.c_str());
    else
        std::printf("%s %-8s %s\n", stamp, kind.c_str(), clean.c_str());
    std::fflush(stdout);
}

// Set when the last registration reached the monitor but got no answer at
// all: its web server took the connection and its console support is off.
bool g_unanswered = false;

bool Register(const Options& o, unsigned listenPort, int number) {
    const auto answer = Request(o, number, std::to_string(listenPort));
    g_unanswered = answer && answer->empty();
    if (!answer || AnswerCode(*answer) != 0) {
        if (answer && !answer->empty()) {
            const auto f = SplitConsoleFields(*answer);
            Print("31", "refused", f.size() > 2 ? std::string(f.back()) : *answer);
        }
        return false;
    }
    const auto f = SplitConsoleFields(*answer);
    if (number != 23 && f.size() >= 8)
        Print("32", "register",
              "monitor " + o.host + ":" + std::to_string(o.port) + " (" + std::string(f[6]) +
                  ", version " + std::string(f[7]) + ", settings of " + std::string(f[2]) + ")");
    return true;
}

bool RegisterAll(const Options& o, unsigned listenPort, int number) {
    if (!Register(o, listenPort, number)) return false;
    if (o.activity && !Register(o, listenPort, 23)) return false;
    return true;
}

// Prints one pushed message; true when the monitor announced a (re)start.
bool Show(const std::string& message) {
    const auto f = SplitConsoleFields(message);
    if (f.size() < 2) return false;
    const int code = AnswerCode(message);
    auto field = [&](size_t i) { return i < f.size() ? std::string(f[i]) : std::string(); };
    switch (code) {
    case 8:
        Print("1;31", "ALERT", field(2) + "  " + field(4) + "  " + field(5) + ": " + field(6));
        return false;
    case 15:
        Print("33", "stopping", field(2) + " is stopping");
        return false;
    case 21:
        Print("32", "started", field(2) + " has started");
        return true;
    case 25:
        Print("36", "activity", field(6));
        return false;
    default:
        Print("35", "message", message);
        return false;
    }
}

int Fetch(const Options& o) {
    const auto answer = Request(o, 16, o.get, size_t{1} << 30);
    if (!answer) {
        std::fprintf(stderr, "twrvconsole: cannot reach the monitor at %s:%u\n", o.host.c_str(),
                     o.port);
        return 1;
    }
    const auto length = ConsoleMessageLength(*answer);
    const int code = AnswerCode(*answer);
    if (!length || code != 18) {
        std::fprintf(stderr, "twrvconsole: %s: %s\n", o.get.c_str(),
                     code == 17 ? "not found on the monitor" : "the monitor refused the request");
        return 1;
    }
    const std::string bytes = answer->substr(*length);
    if (o.out.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        return 0;
    }
    std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
    out << bytes;
    return out ? 0 : 1;
}

std::atomic<bool> g_stop{false};

}  // namespace

int main(int argc, char** argv) {
    const auto options = ParseArgs(argc, argv);
    if (!options) return 1;
    const Options& o = *options;
    twrv::log::SetSyslogEnabled(false);
    twRVLog_SetLevel(0);
    if (!o.get.empty()) return Fetch(o);

    const std::string monitorAddress = Resolve(o.host);
    if (monitorAddress.empty()) {
        std::fprintf(stderr, "twrvconsole: cannot resolve %s\n", o.host.c_str());
        return 1;
    }
    g_colour = isatty(STDOUT_FILENO) != 0;

    // Stops come through a signal thread, which shuts the listener down.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    uint32_t listener = 0;
    uint32_t bound = 0;
    const char* bindAddress = monitorAddress.rfind("127.", 0) == 0 ? "127.0.0.1" : nullptr;
    if (twRVIP_OpenListener(&listener, o.listen, 1, &bound, 0, bindAddress) != 0 ||
        twRVIP_Listen(&listener) != 0) {
        std::fprintf(stderr, "twrvconsole: cannot listen on port %u\n", o.listen);
        return 1;
    }
    const uint32_t listenHandle = listener;
    std::thread signals([&stops, listenHandle] {
        int sig = 0;
        sigwait(&stops, &sig);
        g_stop = true;
        twRVIP_ShutdownListener(listenHandle);
    });

    bool registered = RegisterAll(o, bound, 5);
    if (!registered)
        Print("33", "waiting",
              "monitor " + o.host + ":" + std::to_string(o.port) +
                  (g_unanswered ? " accepted the connection but did not answer the "
                                  "registration: its console support may be off "
                                  "(\"EnableConsoleSupport\" 0)"
                                : " not reachable") +
                  "; trying again every " + std::to_string(kRetrySeconds) + " s");
    std::time_t nextTry = std::time(nullptr) + kRetrySeconds;
    while (!g_stop) {
        uint32_t conn = 0;
        std::string peer;
        const int r = twRVIP_Accept(&listener, &conn, peer, 0);
        if (r == twrv::ip::kShutDown) break;
        if (r == twrv::ip::kTimedOut) {
            if (!registered && std::time(nullptr) >= nextTry) {
                registered = RegisterAll(o, bound, 5);
                nextTry = std::time(nullptr) + kRetrySeconds;
            }
            usleep(100 * 1000);
            continue;
        }
        if (r != 0) continue;
        if (peer != monitorAddress) {
            twRVIP_Close(&conn);
            continue;
        }
        std::string message;
        std::string chunk;
        while (message.size() < kMaxPush && !CheckCompleteConsoleMessage(message)) {
            if (twRVIP_Receive(&conn, chunk, 65536, kReadSeconds) != 0) break;
            message += chunk;
        }
        twRVIP_Close(&conn);
        if (CheckCompleteConsoleMessage(message) && Show(message))
            registered = RegisterAll(o, bound, 26);
    }
    if (o.activity) Register(o, bound, 24);
    twRVIP_Close(&listener);
    if (!g_stop) pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    return 0;
}
