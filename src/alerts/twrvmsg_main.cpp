// twrvmsg NAME...: writes the text on standard input to the terminals of
// each named local user, as the monitor's network messages do on this
// machine. The monitor runs it on the "NetSend Server" host through the
// remote transport. Exit status 0 when every name got the message; else the
// result of the last name that did not (an errno value), with the reason on
// standard error.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "alerts/alert_records.h"
#include "alerts/net_send.h"
#include "platform/host.h"

namespace {
// A message is at most a few thousand characters; more is not read.
constexpr size_t kMaxText = 64 * 1024;
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: twrvmsg NAME... < text\n");
        return 2;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while (text.size() < kMaxText && (n = ::read(0, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("twrvmsg: standard input");
            return 2;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    if (text.size() > kMaxText) text.resize(kMaxText);
    const std::string header = twrv::alerts::NetworkMessageHeader(twrv::platform::ComputerName(),
                                                                  twrv::alerts::AlertTimeText());
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string why;
        const int result = twrv::alerts::SendToLocalUser(argv[i], header, text, &why);
        if (result != 0) {
            std::fprintf(stderr, "twrvmsg: %s: %s\n", argv[i], why.c_str());
            status = result > 0 && result < 126 ? result : 1;
        }
    }
    return status;
}
