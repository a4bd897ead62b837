// The SysLog sender: datagram layout, name resolution and its texts.
//
// The platform's socket library needs no start-up step on Linux, so the
// version checks of that step (and their texts) have no counterpart here.
#include "net/syslog_sender.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "twRVLog/twRVLog.h"

namespace {

constexpr const char* kModule = "twRVSysLog";
constexpr const char* kFn = "twRVSysLog_Send";

// The log call writes the facility between this text and the next and the severity after them, so
// the spaces at the ends of both matter.
constexpr const char* kTxtBadPriority1 =
    "Cannot send SysLog message. The facility must be 0 to 23 and the severity 0 to 7; the "
    "file gives facility ";
constexpr const char* kTxtBadPriority2 = " and severity ";
constexpr const char* kTxtNoResolve = "Unable to resolve the host name ";
constexpr const char* kTxtNoSocket1 = "Unable to create TCP/IP socket for SysLog server ";
constexpr const char* kTxtNoSend1 = "Unable to send SysLog message to server ";
constexpr const char* kTxtOnPort = " on port ";
constexpr const char* kTxtError = ". Error: ";

constexpr const char* kProgBadPriority = "Error: The SysLog facility or severity is out of range ...";
constexpr const char* kProgNoResolve1 = "Error: Cannot resolve the host name ...";
constexpr const char* kProgNoResolve2 =
    "Please check the server name and that any configured DNS server is running";
constexpr const char* kProgNoResolve3 = "& accessible over the network.";
constexpr const char* kProgNoSocket1 = "Error: Cannot create the outbound socket ...";
constexpr const char* kProgNoSocket2 =
    "Please check that TCP/IP is configured correctly on the local machine.";
constexpr const char* kProgTransmitting = "Transmitting data ...";
constexpr const char* kProgNoSend1 = "Error: Cannot send data to the remote host ...";
constexpr const char* kProgNoSend2 =
    "Please check the Tarnwell log file for more information on this error.";
constexpr const char* kProgSent = "The SysLog message was sent successfully ...";

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Deleter for the list getaddrinfo allocates: freeaddrinfo releases the whole chain from its head,
// which plain delete would not.
struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

}  // namespace

namespace twrv::net {

// Puts priority, local time and host name first and gives the message whatever room is left. The
// ranges of facility and severity are not checked here; twRVSysLog_Send does that before calling.
std::string BuildSysLogDatagram(long facility, long severity, const std::string& hostName,
                                const std::string& message) {
    const platform::LocalTime t = platform::GetClock().Local();
    // A month outside 1 to 12 falls back to "Jan", so the index never leaves the table.
    const char* month = kMonths[(t.month >= 1 && t.month <= 12) ? t.month - 1 : 0];
    char head[128];
    // The priority packs both numbers into one: facility 4 and severity 2 give 4 * 8 + 2 = 34, and
    // the highest allowed pair, 23 and 7, gives 191.
    std::snprintf(head, sizeof head, "<%ld> %s %02d %02d:%02d:%02d ", facility * 8 + severity,
                  month, t.day, t.hour, t.minute, t.second);
    std::string text = head;
    text.append(hostName).append(" ");
    // A host name that fills the datagram leaves no room for the message. Returning here also
    // keeps the subtraction below from wrapping round, as both sizes are unsigned.
    if (text.size() >= kSysLogDatagramMax) {
        text.resize(kSysLogDatagramMax);
        return text;
    }
    // Copies at most the remaining room; a shorter message goes in whole. With "<34> Oct 11
    // 22:14:15 " (21 characters) and "web01 " (6), 1023 - 27 = 996 characters are left.
    text.append(message, 0, kSysLogDatagramMax - text.size());
    return text;
}

}  // namespace twrv::net

int twRVSysLog_Send(const twrv::net::ProgressSink& progress, const std::string& server,
                    unsigned port, long facility, long severity, const std::string& hostName,
                    const std::string& message) {
    using twrv::net::Progress;
    try {
        // Tested before anything else, so a refused message costs no name lookup and opens no
        // socket.
        if (facility < 0 || facility > 23 || severity < 0 || severity > 7) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "slsl", kTxtBadPriority1, facility,
                          kTxtBadPriority2, severity);
            Progress(progress, kProgBadPriority);
            return 0;
        }
        // Built once, before the lookup: a slow resolver does not shift the time stamp, and each
        // address tried gets the same bytes.
        const std::string datagram =
            twrv::net::BuildSysLogDatagram(facility, severity, hostName, message);

        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        // The service is passed as digits, so no service name lookup is needed.
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        // An empty server name is caught first and never reaches the resolver; it is reported like
        // a name that does not resolve.
        if (server.empty() || getaddrinfo(server.c_str(), service.c_str(), &hints, &found) != 0 ||
            found == nullptr) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "ss", kTxtNoResolve, server);
            Progress(progress, kProgNoResolve1);
            Progress(progress, kProgNoResolve2);
            Progress(progress, kProgNoResolve3);
            return 0;
        }
        // Takes ownership as soon as the list is known to exist, so every later return, and an
        // exception too, frees it.
        std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);

        // The first address whose family this machine can send on is used;
        // a name with IPv4 and IPv6 addresses falls back from one to the other.
        int socketError = 0, sendError = 0;
        bool sent = false;
        Progress(progress, kProgTransmitting);
        // Stops after the first address that takes the datagram, so the server is not sent a
        // second copy. Each pass opens its own socket, because the family may differ between
        // addresses.
        for (const addrinfo* a = addresses.get(); a && !sent; a = a->ai_next) {
            twrv::platform::UniqueFd fd(
                ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
            if (!fd) {
                // Saved at once, since a later call may overwrite errno.
                socketError = errno;
                continue;
            }
            const ssize_t n = ::sendto(fd.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                       a->ai_addr, a->ai_addrlen);
            // A short count is a failure too, but sets no errno; EMSGSIZE stands in, which also
            // keeps sendError from staying 0.
            if (n == static_cast<ssize_t>(datagram.size()))
                sent = true;
            else
                sendError = n < 0 ? errno : EMSGSIZE;
        }
        if (sent) {
            Progress(progress, kProgSent);
            return 1;
        }
        // Zero here means no address got as far as sending, so the socket error is the one to
        // report. If an IPv6 socket cannot be created and the IPv4 send then fails, sendError is
        // set and the send failure is logged instead. With several failures of one kind, the last
        // is kept.
        if (sendError == 0) {
            twRVLog_Write(1, 0, nullptr, kModule, kFn, "ssslsi", kTxtNoSocket1, server, kTxtOnPort,
                          static_cast<long>(port), kTxtError, socketError);
            Progress(progress, kProgNoSocket1);
            Progress(progress, kProgNoSocket2);
            return 0;
        }
        twRVLog_Write(1, 0, nullptr, kModule, kFn, "ssslsi", kTxtNoSend1, server, kTxtOnPort,
                      static_cast<long>(port), kTxtError, sendError);
        Progress(progress, kProgNoSend1);
        Progress(progress, kProgNoSend2);
        return 0;
    } catch (...) {
        return 0;
    }
}
