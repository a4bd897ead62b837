// twrvconsole: watch one monitor or several from a terminal.
//
//   twrvconsole [--host HOST] [--port PORT] [--listen PORT] [--activity]
//   twrvconsole HOST:PORT [HOST:PORT ...] [--listen PORT] [--activity]
//   twrvconsole [--host HOST] [--port PORT] --get FILE [--out PATH]
//
// It opens its own listening port, registers it with the monitor on the
// monitor's web port, and prints every alert, start, stop and (with
// --activity) activity line the monitor pushes, one line each. When the
// monitor announces a restart it registers again. CTRL-C leaves the activity
// feed and exits. --get fetches one file from the monitor's home directory
// to standard output (or PATH) and exits.
//
// With several monitors each has a listening port and a thread of its own
// (console_watch.h), so one that is down is retried on its own while the
// others go on; every line then begins with the HOST:PORT it came from.
//
// Pushes are accepted only from the monitor's own address, so nobody else
// can print fake alerts on an administrator's terminal.
#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/console_message.h"
#include "console/console_watch.h"
#include "platform/event.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::console::ConsoleMessageLength;
using twrv::console::GenerateOutboundConsoleMessage;
using twrv::console::PositiveNumber;
using twrv::console::SplitConsoleFields;

constexpr size_t kMaxPush = twrv::console::kWatchMaxPush;
constexpr int kReadSeconds = 10;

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
    // HOST:PORT arguments, when more than one monitor is named.
    std::vector<std::string> monitors;
};

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: twrvconsole [--host HOST] [--port PORT] [--listen PORT] [--activity]\n"
                 "       twrvconsole HOST:PORT [HOST:PORT ...] [--listen PORT] [--activity]\n"
                 "       twrvconsole [--host HOST] [--port PORT] --get FILE [--out PATH]\n"
                 "  --host      the monitor (default 127.0.0.1)\n"
                 "  --port      its web port (default: Port= of the instance's twRVWebServer.ini,\n"
                 "              else 8080)\n"
                 "  HOST:PORT   a monitor and its web port; name several to watch them all\n"
                 "  --listen    this console's own port (default: any free port); with\n"
                 "              several monitors the first of as many ports in a row\n"
                 "  --activity  also show the run-time activity feed\n"
                 "  --get       fetch FILE from the monitor's home directory\n");
}

std::optional<unsigned> PortArg(const char* text) {
    const auto n = PositiveNumber(text ? text : "");
    if (!n || *n > 65535) return std::nullopt;
    return static_cast<unsigned>(*n);
}

// Splits "HOST:PORT" (the last colon separates them).
std::optional<std::pair<std::string, unsigned>> MonitorArg(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const auto port = PortArg(text.c_str() + colon + 1);
    if (!port) return std::nullopt;
    return std::make_pair(text.substr(0, colon), *port);
}

std::optional<Options> ParseArgs(int argc, char** argv) {
    Options o;
    bool hostOrPort = false;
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
            hostOrPort = hostOrPort || a == "--host";
            ++i;
        } else if ((a == "--port" || a == "--listen") && next) {
            const auto p = PortArg(next);
            if (!p) {
                std::fprintf(stderr, "twrvconsole: %s needs a port from 1 to 65535\n", a.c_str());
                return std::nullopt;
            }
            (a == "--port" ? o.port : o.listen) = *p;
            hostOrPort = hostOrPort || a == "--port";
            ++i;
        } else if (!a.empty() && a[0] != '-') {
            if (!MonitorArg(a)) {
                std::fprintf(stderr, "twrvconsole: %s is not HOST:PORT (a port from 1 to 65535)\n",
                             a.c_str());
                return std::nullopt;
            }
            o.monitors.push_back(a);
        } else {
            std::fprintf(stderr, "twrvconsole: unknown argument %s\n", a.c_str());
            Usage(stderr);
            return std::nullopt;
        }
    }
    if (!o.monitors.empty() && hostOrPort) {
        std::fprintf(stderr, "twrvconsole: name the monitors either as HOST:PORT or with --host "
                             "and --port, not both\n");
        return std::nullopt;
    }
    if (o.monitors.size() > 1 && !o.get.empty()) {
        std::fprintf(stderr, "twrvconsole: --get fetches from one monitor\n");
        return std::nullopt;
    }
    if (o.monitors.size() > 1 && o.listen != 0 && o.listen + o.monitors.size() - 1 > 65535) {
        std::fprintf(stderr, "twrvconsole: --listen %u leaves no room for %zu ports\n", o.listen,
                     o.monitors.size());
        return std::nullopt;
    }
    // One monitor named as HOST:PORT is the same as --host and --port.
    if (o.monitors.size() == 1) {
        const auto m = MonitorArg(o.monitors.front());
        o.host = m->first;
        o.port = m->second;
        o.monitors.clear();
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
// With several monitors, "HOST:PORT " of the monitor this thread watches:
// every line it prints begins with it.
thread_local std::string t_label;
std::mutex g_printLock;

void Print(const char* colour, const std::string& kind, const std::string& text) {
    char stamp[16];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    // Control characters from the wire never reach the terminal.
    std::string clean;
    for (unsigned char c : text) clean += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    const std::lock_guard<std::mutex> lock(g_printLock);
    if (g_colour)
        std::printf("%s%s \033[%sm%-8s\033[0m %s\n", t_label.c_str(), stamp, colour, kind.c_str(),
                    clean.c_str());
    else
        std::printf("%s%s %-8s %s\n", t_label.c_str(), stamp, kind.c_str(), clean.c_str());
    std::fflush(stdout);
}

// Set when the last registration reached the monitor but got no answer at
// all: its web server took the connection and its console support is off.
// Per thread: each watched monitor registers from a thread of its own.
thread_local bool g_unanswered = false;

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

// Prints one pushed message.
void Show(const std::string& message) {
    const auto f = SplitConsoleFields(message);
    if (f.size() < 2) return;
    const int code = AnswerCode(message);
    auto field = [&](size_t i) { return i < f.size() ? std::string(f[i]) : std::string(); };
    switch (code) {
    case 8:
        Print("1;31", "ALERT", field(2) + "  " + field(4) + "  " + field(5) + ": " + field(6));
        break;
    case 15:
        Print("33", "stopping", field(2) + " is stopping");
        break;
    case 21:
        Print("32", "started", field(2) + " has started");
        break;
    case 25:
        Print("36", "activity", field(6));
        break;
    default:
        Print("35", "message", message);
        break;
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

// One monitor to watch: the options its requests use, the label its lines
// begin with and the address its pushes must come from.
struct Target {
    Options options;
    std::string label;
    std::string address;
};

// The monitors named, each resolved; nothing after saying why not.
std::optional<std::vector<Target>> Targets(const Options& o) {
    std::vector<Target> targets;
    if (o.monitors.empty()) targets.push_back({o, "", ""});
    for (const auto& m : o.monitors) {
        const auto hostPort = MonitorArg(m);
        Target t{o, m + " ", ""};
        t.options.host = hostPort->first;
        t.options.port = hostPort->second;
        t.options.monitors.clear();
        targets.push_back(std::move(t));
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        Target& t = targets[i];
        t.address = Resolve(t.options.host);
        if (t.address.empty()) {
            std::fprintf(stderr, "twrvconsole: cannot resolve %s\n", t.options.host.c_str());
            return std::nullopt;
        }
        for (size_t j = 0; j < i; ++j) {
            if (targets[j].address == t.address && targets[j].options.port == t.options.port) {
                std::fprintf(stderr, "twrvconsole: %s:%u is named twice\n",
                             t.options.host.c_str(), t.options.port);
                return std::nullopt;
            }
        }
    }
    return targets;
}

std::unique_ptr<twrv::console::MonitorWatch> MakeWatch(const Target& t) {
    const Options& m = t.options;
    twrv::console::WatchHooks hooks;
    hooks.registerPort = [m](unsigned port, int number) { return RegisterAll(m, port, number); };
    hooks.leave = [m](unsigned port) {
        if (m.activity) Register(m, port, 24);
    };
    hooks.show = Show;
    hooks.waiting = [m](uint32_t retryMs) {
        Print("33", "waiting",
              "monitor " + m.host + ":" + std::to_string(m.port) +
                  (g_unanswered ? " accepted the connection but did not answer the "
                                  "registration: its console support may be off "
                                  "(\"EnableConsoleSupport\" 0)"
                                : " not reachable") +
                  "; trying again every " + std::to_string(retryMs / 1000) + " s");
    };
    hooks.threadStart = [label = t.label] { t_label = label; };
    return std::make_unique<twrv::console::MonitorWatch>(t.address, std::move(hooks));
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = ParseArgs(argc, argv);
    if (!options) return 1;
    const Options& o = *options;
    twrv::log::SetSyslogEnabled(false);
    twRVLog_SetLevel(0);
    if (!o.get.empty()) return Fetch(o);

    const auto targets = Targets(o);
    if (!targets) return 1;
    g_colour = isatty(STDOUT_FILENO) != 0;

    // Stops come through a signal thread, which sets the stop event.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    std::vector<std::unique_ptr<twrv::console::MonitorWatch>> watches;
    for (const Target& t : *targets) {
        const unsigned port = o.listen ? o.listen + static_cast<unsigned>(watches.size()) : 0;
        const char* bindAddress = t.address.rfind("127.", 0) == 0 ? "127.0.0.1" : nullptr;
        watches.push_back(MakeWatch(t));
        if (watches.back()->Open(port, bindAddress) != 0) {
            std::fprintf(stderr, "twrvconsole: cannot listen on port %u\n", port);
            return 1;
        }
    }
    twrv::platform::Event stop;
    std::thread signals([&stops, &stop] {
        int sig = 0;
        sigwait(&stops, &sig);
        stop.Set();
    });
    const bool ran = twrv::console::RunWatches(watches, stop);
    if (!ran) {
        std::fprintf(stderr, "twrvconsole: cannot start its threads\n");
        pthread_kill(signals.native_handle(), SIGTERM);
    }
    signals.join();
    return ran ? 0 : 1;
}
