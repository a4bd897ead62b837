// Network message alerts: the alert's text written to the terminals of the
// administrators named as network message recipients ("NetSend%d"), and the
// monitoring-failure notice that the performance counter thread sends when
// monitoring cannot work at all.
//
// A name is a local account: the message goes, like write(1), to every
// terminal of that user listed in utmp whose messages are enabled, after a
// one-line header naming the sending host (platform/terminals.h). With the
// "Contacts" setting "NetSend Server" naming another machine, each name is
// sent there through the remote transport instead:
//     PREFIX... HOST TOOL NAME
// with the text on standard input, where PREFIX is TWRV_REMOTE_SHELL (default
// "ssh -o BatchMode=yes") and TOOL is TWRV_REMOTE_TWRVMSG (default
// "twrvmsg", this system's own message tool). Host and name are checked
// before they reach a command line. See docs/notices.md.
//
// Results are 1 for success and 0 only on memory exhaustion; a name that
// cannot be reached is logged (module "twRVNetSend") and skipped. No
// exception leaves these functions.
#pragma once

#include <string>
#include <string_view>

#include "net/progress_sink.h"

namespace twrv::alerts {

inline constexpr const char* kNetSendModule = "twRVNetSend";
// Longest "NetSend Server".
inline constexpr size_t kNetSendServerMax = 259;
// Longest monitoring-failure text.
inline constexpr size_t kMonitoringFailureTextMax = 1299;
// Time limit of one remote send.
inline constexpr int kRemoteSendTimeLimitMs = 30000;

// Sends the network message of one alert record. Without an explicit list
// the names are the network message recipients whose level mask and
// schedule admit the record's "AlertLevel"; with one (the configuration
// utility's test run) it is a test message to exactly those names.
int SendNetworkMessageFromFile(const std::string& recordPath,
                               const std::string* explicitNames = nullptr,
                               const net::ProgressSink& progress = {});

// Sends text to every name of the list (separated by "," or line feeds).
// The title is not sent. 1, or 0 on memory exhaustion.
int SendNetworkMessage(std::string_view title, const std::string& text, std::string_view names,
                       const net::ProgressSink& progress = {});

// The notice that monitoring cannot work: by network message and e-mail to
// the level-1 recipients whose schedule allows it now.
void NotifyMonitoringFailure(const std::string& reason);

// The network message channel of the notification thread.
int NetSendAlertChannel(const std::string& recordPath);

// The header line above a message written on host at the given time text.
std::string NetworkMessageHeader(std::string_view host, std::string_view timeText);

// Sends one message to one local user's terminals: 0 when at least one
// terminal got it, otherwise a non-zero result (an errno value). why, when
// given, receives a short reason for the log.
int SendToLocalUser(std::string_view name, std::string_view header, std::string_view text,
                    std::string* why = nullptr);

// ---- For tests -------------------------------------------------------------
// Forgets the cached "MessageText", as a new process would.
void ResetNetSendTextCache();

}  // namespace twrv::alerts
