// The SysLog sender: one message as one UDP datagram in the BSD style of
// RFC 3164, "<PRI> Mmm dd hh:mm:ss HOST message", without a line end, at
// most 1023 characters (the message is cut to fit).
//
// Works on plain POSIX sockets, not on the TCP library: the server is a
// dotted IPv4 address, an IPv6 address or a host name (resolved by the
// system's resolver; the first address that takes the datagram is used).
// The time stamp is the local time of the clock seam.
//
// Facility and severity are refused (logged, nothing sent) outside 0..23 and
// 0..7: the priority would not be one a SysLog server can read back.
//
// Results: 1 sent (UDP confirms nothing more than that the datagram left),
// 0 not sent, after logging (module "twRVSysLog"). No exception leaves here.
#pragma once

#include <cstddef>
#include <string>

#include "net/progress_sink.h"

namespace twrv::net {

inline constexpr std::size_t kSysLogDatagramMax = 1023;
inline constexpr unsigned kSysLogDefaultPort = 514;

// The datagram text for the local time of the clock seam.
std::string BuildSysLogDatagram(long facility, long severity, const std::string& hostName,
                                const std::string& message);

}  // namespace twrv::net

int twRVSysLog_Send(const twrv::net::ProgressSink& progress, const std::string& server,
                    unsigned port, long facility, long severity, const std::string& hostName,
                    const std::string& message);
