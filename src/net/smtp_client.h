// The SMTP client every e-mail of the system goes through: alert e-mails,
// SMTP alert-engine files and the daily summary.
//
// By default plain SMTP without extensions or authentication: connect,
// greeting, HELO, one message, QUIT, close; one connection per message.
// SmtpOptions add TLS (STARTTLS or implicit TLS, see twRVTLS) and AUTH
// PLAIN/LOGIN; the default options keep the plain dialogue byte for byte. Each thread has its
// own current connection (thread_local), so several threads may send at
// once; a thread that ends with a connection open closes it.
//
// Every reply is read to its last line ("250-" lines continue, "250 " ends),
// so a multi-line greeting or answer is never taken for the next reply.
// Each reply must be complete within the reply time limit (10 seconds).
//
// Values that would change the dialogue are refused or neutralised: a
// sender, recipient or greeting name holding a line break is refused, line
// breaks in the subject become spaces, the body's line ends are sent as
// CR LF and every line beginning with "." gets one more "." in front.
//
// Each message's header carries From: (the sender), Date: (the clock
// seam's time with the local offset) and a unique Message-ID: at the
// computer's name, then To: and Subject:, as RFC 5322 asks: relays that
// check refuse or spam-file mail without From: and Date:.
//
// Results: 1 for success, 0 for failure, after logging (module
// "twNotify.DLL"). No exception leaves these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "net/progress_sink.h"

namespace twrv::net {

// How the connection to the SMTP server is protected (stored as the numbers).
enum class SmtpSecurity {
    kNone = 0,                 // plain SMTP, HELO
    kStartTlsWhenOffered = 1,  // EHLO; STARTTLS when the server offers it, else plain
    kStartTlsRequired = 2,     // EHLO; no message without STARTTLS
    kImplicitTls = 3,          // TLS from the first byte (usually port 465)
};

struct SmtpOptions {
    SmtpSecurity security = SmtpSecurity::kNone;
    // AUTH when user is not empty: PLAIN, else LOGIN, whichever the server
    // offers, and only inside TLS. Credentials are never sent in the clear
    // and never logged.
    std::string user;
    std::string password;
    // Peer verification inside TLS (see twRVTLS): an optional further CA
    // file, and the explicit opt-out (logged at level 1 on every session).
    std::string caFile;
    bool verifyPeer = true;
};

// The highest SmtpSecurity number.
inline constexpr long kMaxSmtpSecurity = 3;

}  // namespace twrv::net

// 1 connected and greeted (HELO answered 250), 0 not connected.
int twRVNotify_SMTPConnect(const std::string& server, const std::string& greetingName,
                           unsigned port);
// As above with security and authentication: greeted (EHLO, TLS as the
// options ask, authenticated when a user is given) or 0 after logging why.
int twRVNotify_SMTPConnectWith(const std::string& server, const std::string& greetingName,
                               unsigned port, const twrv::net::SmtpOptions& options);

// Sends one message on the thread's connection and QUITs. Recipients are
// separated by ",", line feeds or carriage returns. The subject may be empty;
// sender, recipients and body may not. On failure *errorText (when given)
// receives the reason, cut to errorTextSize - 1 characters.
int twRVNotify_SMTPSend(const std::string& sender, const std::string& recipients,
                        const std::string& subject, const std::string& body,
                        std::string* errorText, std::size_t errorTextSize);

// Closes the thread's connection: 1 closed, 0 none open or a close error.
int twRVNotify_SMTPDisconnect();

// 1 when reply begins with expectedCode (compared over the code's length,
// case-insensitively), else 0 after logging the mismatch.
int CheckSMTPResponse(const std::string& reply, const std::string& expectedCode);

// The whole exchange for one message: connect, send, disconnect. Callers pass
// the SMTP server's name as both server and greeting name.
int twRVNotify_SMTPConnectAndSend(const std::string& server, const std::string& greetingName,
                                  unsigned port, const std::string& sender,
                                  const std::string& recipients, const std::string& subject,
                                  const std::string& body,
                                  const twrv::net::ProgressSink& progress = {});
// The same with security and authentication options.
int twRVNotify_SMTPConnectAndSendWith(const std::string& server, const std::string& greetingName,
                                      unsigned port, const twrv::net::SmtpOptions& options,
                                      const std::string& sender, const std::string& recipients,
                                      const std::string& subject, const std::string& body,
                                      const twrv::net::ProgressSink& progress = {});

namespace twrv::net {

inline constexpr uint32_t kSMTPReplyTimeLimitMs = 10000;

// The time a whole reply may take to arrive (default 10 seconds); tests
// shorten it. Process-wide.
void SetSMTPReplyTimeLimitMs(uint32_t ms);

// The Date: header value for a moment (RFC 5322 3.3), in local time with
// its offset: "Thu, 17 Dec 2026 10:00:00 +0000".
std::string MessageDate(std::time_t t);

// Whether the calling thread has an SMTP connection open (for tests).
bool SMTPConnectionOpen();
// Whether the calling thread's connection runs inside TLS (for tests).
bool SMTPConnectionSecure();

}  // namespace twrv::net
