// The SMTP client: dialogue, reply reading, dot-stuffing and its log texts.
//
// Replies are read in pieces of at most 999 bytes and collected until their
// last line; bytes that follow a reply's last line are kept for the next
// reply. The text kept of one reply, for the checks and the log, is its
// first 999 bytes.
#include "net/smtp_client.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <random>

#include "platform/clock.h"
#include "platform/host.h"
#include "twRVIP/twRVIP.h"
#include "twRVLog/twRVLog.h"
#include "twRVTLS/twRVTLS.h"

namespace {

constexpr const char* kModule = "twNotify.DLL";

// Texts of the log and of the progress sink.
constexpr const char* kTxtExisting =
    "An existing SMTP connection already exists. It will be disconnected";
constexpr const char* kTxtNoConnectPrefix =
    "Unable to send SMTP message as a connection to the target server ";
constexpr const char* kTxtNoConnectSuffix = " could not be established. Error ";
constexpr const char* kTxtConnPrefix =
    "Unable to send SMTP message as the connection to the target server ";
constexpr const char* kTxtTimedOutGreeting = " timed out waiting for an initial response";
constexpr const char* kTxtFailedError = " failed with the error ";
constexpr const char* kTxtUnexpected = " failed with the unexpected response ";
constexpr const char* kTxtHeloNotSent =
    " could not be established. The first greeting was not accepted by the Server";
constexpr const char* kTxtNoConnection = "Unable to send SMTP message. No SMTP connection exists";
constexpr const char* kTxtMissingParams =
    "Unable to send SMTP message. One or more incoming parameters have not been specified";
constexpr const char* kTxtLineBreak =
    "Unable to send SMTP message. The sender, a recipient or the greeting name contains a "
    "line break";
constexpr const char* kTxtTooLong =
    "Unable to send SMTP message. A command line is longer than 999 characters: ";
constexpr const char* kTxtNoMemoryList = "Insufficient memory available to build recipient list";
constexpr const char* kTxtNoRecipients = "Cannot send mail as there are no valid recipients";
constexpr const char* kTxtNoMemoryBody = "Insufficient memory available to send SMTP message text";
constexpr const char* kTxtOriginalRequest = "Unable to send SMTP message. The original request was ";
constexpr const char* kTxtErrLong = "Unable to send the requested e-mail. The server's last response (";
constexpr const char* kTxtErrShort = "Unable to send the requested e-mail";
constexpr const char* kTxtResponsePrefix = "Unable to send SMTP message. The server's response (";
constexpr const char* kTxtResponseSuffix = ") was ";
constexpr const char* kTxtQuitUnconfirmed =
    "The SMTP server accepted the message but did not confirm QUIT. Error ";
constexpr const char* kTxtCheckExpected =
    "An error occurred during an SMTP transmission. Response expected: ";
constexpr const char* kTxtCheckReceived = ", response received ";
constexpr const char* kTxtNoDisconnect = "Unable to disconnect. No SMTP connection exists";
constexpr const char* kTxtDisconnectError =
    "An error occurred whilst disconnecting from the SMTP server. Error ";
constexpr const char* kTxtUnableToConnect = "Unable to connect to the SMTP Server ";
constexpr const char* kTxtSendError = "An error occurred sending SMTP message to the Server ";
constexpr const char* kTxtUnableToDisconnect = "Unable to disconnect SMTP connection to server ";

// Security and authentication.
constexpr const char* kTxtTlsPrefix =
    "Unable to send SMTP message as the TLS session with the target server ";
constexpr const char* kTxtTlsMiddle = " could not be established. Error ";
constexpr const char* kTxtCertPrefix =
    "Unable to send SMTP message as the certificate of the target server ";
constexpr const char* kTxtCertMiddle = " was refused: ";
constexpr const char* kTxtNoVerify1 = "The certificate of the SMTP server ";
constexpr const char* kTxtNoVerify2 =
    " is not verified (verification is turned off); anyone on the path can read and change "
    "this connection";
constexpr const char* kTxtNoStartTls =
    " does not offer STARTTLS, which the security mode requires. Nothing was sent";
constexpr const char* kTxtAfterStartTls =
    " sent data after its answer to STARTTLS; the connection is refused";
constexpr const char* kTxtClearCredentials =
    " is not encrypted: the logon name and password are sent only inside TLS. Nothing was sent";
constexpr const char* kTxtNoMechanism =
    " offers no authentication mechanism this client speaks (PLAIN, LOGIN). Nothing was sent";
constexpr const char* kTxtAuthRefused1 = " refused the logon of the user ";
constexpr const char* kTxtAuthRefused2 = ": ";
constexpr const char* kTxtTlsUp = "TLS session with the SMTP server ";

constexpr const char* kProgConnecting = "Connecting to the SMTP server ...";
constexpr const char* kProgNoConnect1 = "Error: Unable to connect to the SMTP server ...";
constexpr const char* kProgNoConnect2 =
    "Please check the server name, port number, that the SMTP service is running and is ";
constexpr const char* kProgNoConnect3 = "available over the network.";
constexpr const char* kProgSending = "Sending the SMTP (e-mail) message ...";
constexpr const char* kProgSent = "The e-mail was sent successfully ...";
constexpr const char* kProgNotSent1 = "Error: Unable to send the SMTP (e-mail) message ...";
constexpr const char* kProgNotSent2 =
    "Please check the Tarnwell log file for more information on this error.";

constexpr int kPurposeSMTP = 6;
constexpr std::size_t kReadSize = 999;        // a 1000-byte reply buffer
constexpr std::size_t kReplyTextSize = 999;   // what is kept of one reply
constexpr std::size_t kCommandSize = 999;     // a 1000-byte command buffer
constexpr std::size_t kMaxReplyBytes = 65536; // a runaway multi-line reply ends here
constexpr std::size_t kErrorTextSize = 1999;
constexpr int kUnexpectedReply = -1;

std::atomic<uint32_t> g_replyLimitMs{twrv::net::kSMTPReplyTimeLimitMs};

// The calling thread's connection; closed if the thread ends with it open.
struct ThreadConnection {
    uint32_t handle = 0;
    std::unique_ptr<twrv::tls::Connection> tls;  // once TLS runs on handle
    std::string pending;  // received after the last complete reply

    int Send(std::string_view text) {
        return tls ? tls->Send(text) : twRVIP_SendText(&handle, text, twrv::ip::kSendWaitAll);
    }
    int Receive(std::string& out, std::size_t max, uint32_t waitMs) {
        return tls ? tls->ReceiveMs(out, max, waitMs) : twRVIP_ReceiveMs(&handle, out, max, waitMs);
    }
    // close_notify first inside TLS; the result is the close of the handle.
    int Close() {
        if (tls) tls->Shutdown();
        tls.reset();
        const int rc = handle ? twRVIP_Close(&handle) : twrv::ip::kOk;
        handle = 0;
        pending.clear();
        return rc;
    }
    ~ThreadConnection() { Close(); }
};

thread_local ThreadConnection t_conn;

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string TrimSpaces(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A reply or command as one log line: each run of line breaks becomes one
// space, trailing ones go.
std::string ForLog(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    bool inBreak = false;
    for (char c : s) {
        if (c == '\r' || c == '\n') {
            inBreak = true;
            continue;
        }
        if (inBreak && !out.empty()) out += ' ';
        inBreak = false;
        out += c;
    }
    return out;
}

// The final line of a reply is one whose code is not followed by "-".
bool IsContinuationLine(const std::string& buf, std::size_t begin, std::size_t end) {
    return end - begin >= 4 && std::isdigit(static_cast<unsigned char>(buf[begin])) &&
           std::isdigit(static_cast<unsigned char>(buf[begin + 1])) &&
           std::isdigit(static_cast<unsigned char>(buf[begin + 2])) && buf[begin + 3] == '-';
}

// Takes one complete reply off the front of pending: true when there was one.
bool TakeReply(std::string& pending, std::string& reply) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t eol = pending.find('\n', pos);
        if (eol == std::string::npos) return false;
        const bool more = IsContinuationLine(pending, pos, eol);
        pos = eol + 1;
        if (!more) {
            reply = pending.substr(0, std::min(pos, kReplyTextSize));
            pending.erase(0, pos);
            return true;
        }
    }
}

// Reads the next whole reply within the reply time limit.
int ReadReply(std::string& reply) {
    reply.clear();
    using SteadyClock = std::chrono::steady_clock;
    const auto end = SteadyClock::now() + std::chrono::milliseconds(g_replyLimitMs.load());
    std::string piece;
    for (;;) {
        if (TakeReply(t_conn.pending, reply)) return twrv::ip::kOk;
        if (t_conn.pending.size() > kMaxReplyBytes) {
            reply = t_conn.pending.substr(0, kReplyTextSize);
            t_conn.pending.clear();
            return twrv::ip::kOk;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - SteadyClock::now()).count();
        const int rc = t_conn.Receive(piece, kReadSize, left > 0 ? static_cast<uint32_t>(left) : 0);
        if (rc != twrv::ip::kOk) {
            // A server that ends its last line without a line feed (and then
            // falls silent or closes) still gave a reply.
            if ((rc == twrv::ip::kTimedOut || rc == twrv::ip::kConnectionClosed) &&
                !t_conn.pending.empty()) {
                reply = t_conn.pending.substr(0, kReplyTextSize);
                t_conn.pending.clear();
                return twrv::ip::kOk;
            }
            return rc;
        }
        t_conn.pending += piece;
    }
}

// The body as sent: line ends made CR LF, a "." added before every line
// that begins with ".", then the terminator.
std::string TerminatedBody(const std::string& body) {
    std::string out;
    out.reserve(body.size() + body.size() / 32 + 16);
    bool lineStart = true;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') out += '.';
        lineStart = false;
        out += c;
    }
    out += "\r\n\r\n.\r\n";
    return out;
}

// The recipient list for the "To: " header: unchanged when it is on one
// line; line breaks between entries become ", " so that they cannot end
// the header.
std::string ToHeaderValue(const std::string& list) {
    std::string out;
    out.reserve(list.size() + 8);
    std::size_t i = 0;
    while (i < list.size()) {
        if (list[i] != '\r' && list[i] != '\n') {
            out += list[i++];
            continue;
        }
        while (i < list.size() && (list[i] == '\r' || list[i] == '\n')) ++i;
        if (out.empty() || i == list.size()) continue;
        out += out.back() == ',' ? " " : ", ";
    }
    return out;
}

std::string SingleLine(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

// The right side of a Message-ID: the computer's name as far as it is a
// domain (RFC 5322 dot-atom), "localhost" when nothing of it is.
std::string MessageIdDomain() {
    std::string out;
    for (const char c : twrv::platform::ComputerName()) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' ||
            (c == '.' && !out.empty() && out.back() != '.'))
            out += c;
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out.empty() ? "localhost" : out;
}

// A Message-ID no other message of this or another run shares: the time,
// a counter of this process and a random number, at the computer's name.
std::string NewMessageId(std::time_t now) {
    static std::atomic<uint64_t> counter{0};
    static const std::string domain = MessageIdDomain();
    std::random_device random;
    const uint64_t r = (static_cast<uint64_t>(random()) << 32) | random();
    char id[96];
    std::snprintf(id, sizeof id, "<%lld.%llu.%016llx@", static_cast<long long>(now),
                  static_cast<unsigned long long>(counter.fetch_add(1) + 1),
                  static_cast<unsigned long long>(r));
    return id + domain + ">";
}

// From:, Date: and Message-ID: of a message, each line ended. The sender
// carries no line break (refused before), nor does the domain.
std::string OriginHeaders(const std::string& from) {
    const std::time_t now = twrv::platform::GetClock().Now();
    return "From: " + from + "\r\nDate: " + twrv::net::MessageDate(now) +
           "\r\nMessage-ID: " + NewMessageId(now) + "\r\n";
}

void CutInto(std::string* errorText, std::size_t size, const std::string& text) {
    if (!errorText) return;
    *errorText = size > 0 ? text.substr(0, size - 1) : std::string();
}

// One message's dialogue on the thread's connection.
class MessageSession {
public:
    // Sends command and checks the reply's code.
    bool Exchange(const std::string& command, const char* expected) {
        lastCommand_ = command;
        int rc = t_conn.Send(command);
        if (rc == twrv::ip::kOk) rc = ReadReply(lastReply_);
        if (rc != twrv::ip::kOk) {
            code_ = rc;
            return false;
        }
        if (!CheckSMTPResponse(lastReply_, expected)) {
            code_ = kUnexpectedReply;
            return false;
        }
        return true;
    }

    // A command line built as the command buffer allows.
    bool Command(const std::string& line, const char* expected) {
        if (line.size() > kCommandSize) {
            twRVLog_Write(1, 0, nullptr, kModule, "twRVNotify_SMTPSend", "ss", kTxtTooLong,
                          ForLog(line.substr(0, 80)));
            code_ = kUnexpectedReply;
            return false;
        }
        return Exchange(line, expected);
    }

    bool Send(const std::string& sender, const std::string& recipients,
              const std::string& subject, const std::string& body) {
        const std::string from = TrimSpaces(sender);
        if (!Command(from.front() == '<' ? "MAIL FROM: " + from + "\r\n"
                                         : "MAIL FROM: <" + from + ">\r\n",
                     "250")) {
            return false;
        }
        std::string toHeader;
        try {
            toHeader = ToHeaderValue(recipients);
        } catch (const std::bad_alloc&) {
            twRVLog_Write(1, 0, nullptr, kModule, "twRVNotify_SMTPSend", "s", kTxtNoMemoryList);
            code_ = kUnexpectedReply;
            return false;
        }
        int count = 0;
        std::size_t pos = 0;
        while (pos <= recipients.size()) {
            const std::size_t sep = recipients.find_first_of(",\r\n", pos);
            const std::size_t end = sep == std::string::npos ? recipients.size() : sep;
            const std::string to = TrimSpaces(recipients.substr(pos, end - pos));
            pos = end + 1;
            if (to.empty()) continue;
            if (!Command(to.front() == '<' ? "RCPT TO: " + to + "\r\n"
                                           : "RCPT TO: <" + to + ">\r\n",
                         "250")) {
                return false;
            }
            ++count;
        }
        if (count == 0) {
            twRVLog_Write(1, 0, nullptr, kModule, "twRVNotify_SMTPSend", "s", kTxtNoRecipients);
            code_ = kUnexpectedReply;
            return false;
        }
        if (!Command("DATA\r\n", "354")) return false;
        std::string headers, data;
        try {
            headers = OriginHeaders(from) + "To: " + toHeader + "\r\nSubject: " +
                      SingleLine(subject) + "\r\n\r\n";
            data = headers + TerminatedBody(body);
        } catch (const std::bad_alloc&) {
            twRVLog_Write(1, 0, nullptr, kModule, "twRVNotify_SMTPSend", "s", kTxtNoMemoryBody);
            code_ = kUnexpectedReply;
            return false;
        }
        // Headers and body go in one write; the request a failure names is
        // the header text, as the body is no command.
        const bool accepted = Exchange(data, "250");
        lastCommand_ = headers;
        if (!accepted) return false;
        // The message is delivered once the server has answered 250 to it
        // (RFC 5321); a QUIT that is not confirmed does not undo that.
        if (!Command("QUIT\r\n", "221")) {
            twRVLog_Write(2, 0, nullptr, kModule, "twRVNotify_SMTPSend", "sis", kTxtQuitUnconfirmed,
                          code_, code_ == kUnexpectedReply ? " " + ForLog(lastReply_) : "");
        }
        return true;
    }

    void ReportFailure(std::string* errorText, std::size_t errorTextSize) const {
        const char* fn = "twRVNotify_SMTPSend";
        if (!lastCommand_.empty()) {
            twRVLog_Write(1, 0, nullptr, kModule, fn, "ss", kTxtOriginalRequest,
                          ForLog(lastCommand_));
        }
        const std::string reply = ForLog(lastReply_);
        if (errorTextSize > 99) {
            CutInto(errorText, errorTextSize,
                    std::string(kTxtErrLong) + std::to_string(code_) + kTxtResponseSuffix + reply);
        } else {
            CutInto(errorText, errorTextSize, kTxtErrShort);
        }
        twRVLog_Write(1, 0, nullptr, kModule, fn, "siss", kTxtResponsePrefix, code_,
                      kTxtResponseSuffix, reply);
    }

private:
    std::string lastCommand_;
    std::string lastReply_;
    int code_ = 0;
};

// Logs a failed step of the greeting: the reply's code (-1 with the reply
// when it was an unexpected one) or the library's code.
void LogGreetingFailure(const char* fn, const std::string& server, int rc,
                        const std::string& reply) {
    if (rc == kUnexpectedReply) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "ssss", kTxtConnPrefix, server, kTxtUnexpected,
                      ForLog(reply));
    } else {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "sssi", kTxtConnPrefix, server, kTxtFailedError,
                      rc);
    }
}

// Sends a command of the greeting and reads the reply; kUnexpectedReply
// when its code is not expected (checked without logging, as the caller
// decides what a refusal means).
int GreetingExchange(const std::string& command, const char* expected, std::string& reply) {
    reply.clear();
    int rc = t_conn.Send(command);
    if (rc == twrv::ip::kOk) rc = ReadReply(reply);
    if (rc != twrv::ip::kOk) return rc;
    return reply.compare(0, 3, expected) == 0 ? twrv::ip::kOk : kUnexpectedReply;
}

// The texts of a failed greeting step where they differ from the error code.
struct StepTexts {
    const char* notSent = nullptr;   // the command could not be sent
    const char* timedOut = nullptr;  // no reply came in time
};

// One step of the greeting: sends command (an empty one sends nothing, for
// the server's first reply), reads the reply and checks its code, through
// CheckSMTPResponse (which logs a mismatch) when `checkLogged`. A failed
// step is logged with the server's name and closes the connection.
bool GreetingStep(const char* fn, const std::string& server, const std::string& command,
                  const char* expected, bool checkLogged, std::string& reply,
                  StepTexts texts = {}) {
    reply.clear();
    int rc = command.empty() ? twrv::ip::kOk : t_conn.Send(command);
    const char* why = rc != twrv::ip::kOk ? texts.notSent : nullptr;
    if (rc == twrv::ip::kOk) {
        rc = ReadReply(reply);
        if (rc == twrv::ip::kTimedOut) why = texts.timedOut;
    }
    if (rc == twrv::ip::kOk) {
        const bool accepted = checkLogged ? CheckSMTPResponse(reply, expected) != 0
                                          : reply.compare(0, 3, expected) == 0;
        if (accepted) return true;
        rc = kUnexpectedReply;
    }
    if (why)
        twRVLog_Write(1, 0, nullptr, kModule, fn, "sss", kTxtConnPrefix, server, why);
    else
        LogGreetingFailure(fn, server, rc, reply);
    t_conn.Close();
    return false;
}

// The service extensions an EHLO reply names (RFC 5321 4.1.1.1): the
// keyword and parameters of each line after the first, upper-cased.
struct Extensions {
    bool startTls = false;
    bool plain = false;
    bool login = false;
};

Extensions ParseExtensions(const std::string& reply) {
    Extensions ext;
    std::size_t pos = reply.find('\n');
    while (pos != std::string::npos && pos + 1 < reply.size()) {
        const std::size_t begin = pos + 1;
        pos = reply.find('\n', begin);
        std::string line =
            reply.substr(begin, (pos == std::string::npos ? reply.size() : pos) - begin);
        if (line.size() < 4) continue;
        line = line.substr(4);
        for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line == "STARTTLS") ext.startTls = true;
        // "AUTH=" is the form of servers older than RFC 4954.
        if (line.rfind("AUTH ", 0) == 0 || line.rfind("AUTH=", 0) == 0) {
            std::size_t p = 5;
            while (p < line.size()) {
                const std::size_t e = std::min(line.find(' ', p), line.size());
                const std::string mech = line.substr(p, e - p);
                if (mech == "PLAIN") ext.plain = true;
                if (mech == "LOGIN") ext.login = true;
                p = e + 1;
            }
        }
    }
    return ext;
}

// RFC 4648 base64 with padding, no line breaks (what AUTH needs).
std::string Base64(const std::string& in) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(4 * ((in.size() + 2) / 3));
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                           static_cast<uint8_t>(in[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    if (i + 1 == in.size()) {
        const uint32_t v = static_cast<uint8_t>(in[i]) << 16;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
    }
    return out;
}

// A string holding a secret, wiped when it goes.
struct SecretText {
    std::string text;
    ~SecretText() {
        if (!text.empty()) explicit_bzero(text.data(), text.size());
    }
};

// TLS on the thread's connection: verified as the options say; false after
// logging why.
bool StartTls(const char* fn, const std::string& server, const twrv::net::SmtpOptions& options) {
    std::shared_ptr<twrv::tls::Context> ctx;
    std::string detail;
    int rc = twrv::tls::Context::Client({options.verifyPeer, options.caFile}, &ctx, &detail);
    if (rc == twrv::ip::kOk) {
        if (!options.verifyPeer) {
            twRVLog_Write(1, 0, nullptr, kModule, fn, "sss", kTxtNoVerify1, server, kTxtNoVerify2);
        }
        rc = twrv::tls::Connection::Connect(t_conn.handle, ctx, server, g_replyLimitMs.load(),
                                            &t_conn.tls, &detail);
    }
    if (rc == twrv::tls::kVerifyFailed) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "ssss", kTxtCertPrefix, server, kTxtCertMiddle,
                      detail);
        return false;
    }
    if (rc != twrv::ip::kOk) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "sssiss", kTxtTlsPrefix, server, kTxtTlsMiddle,
                      rc, ": ", detail.empty() ? twrv::tls::ErrorText(rc) : detail);
        return false;
    }
    twRVLog_Write(4, 0, nullptr, kModule, fn, "sssss", kTxtTlsUp, server, ": ",
                  t_conn.tls->Protocol(), " " + t_conn.tls->Cipher());
    return true;
}

// AUTH PLAIN (preferred) or LOGIN inside TLS; false after logging why. No
// line of this exchange reaches the log, as each carries the secret.
bool Authenticate(const char* fn, const std::string& server, const Extensions& ext,
                  const twrv::net::SmtpOptions& options) {
    if (!ext.plain && !ext.login) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "sss", kTxtConnPrefix, server, kTxtNoMechanism);
        return false;
    }
    std::string reply;
    int rc;
    if (ext.plain) {
        SecretText token{std::string(1, '\0') + options.user + '\0' + options.password};
        SecretText command{"AUTH PLAIN " + Base64(token.text) + "\r\n"};
        rc = GreetingExchange(command.text, "235", reply);
    } else {
        rc = GreetingExchange("AUTH LOGIN\r\n", "334", reply);
        if (rc == twrv::ip::kOk) {
            rc = GreetingExchange(Base64(options.user) + "\r\n", "334", reply);
        }
        if (rc == twrv::ip::kOk) {
            SecretText command{Base64(options.password) + "\r\n"};
            rc = GreetingExchange(command.text, "235", reply);
        }
    }
    if (rc == kUnexpectedReply) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "sssss", kTxtConnPrefix, server, kTxtAuthRefused1,
                      options.user, kTxtAuthRefused2 + ForLog(reply));
        return false;
    }
    if (rc != twrv::ip::kOk) {
        LogGreetingFailure(fn, server, rc, reply);
        return false;
    }
    return true;
}

// EHLO, STARTTLS and AUTH as the options ask, after the greeting.
bool ExtendedGreeting(const char* fn, const std::string& server, const std::string& greetingName,
                      const twrv::net::SmtpOptions& options) {
    using twrv::net::SmtpSecurity;
    const std::string ehlo = "EHLO " + greetingName + "\r\n";
    std::string reply;
    int rc = GreetingExchange(ehlo, "250", reply);
    if (rc == kUnexpectedReply && options.security == SmtpSecurity::kStartTlsWhenOffered &&
        options.user.empty()) {
        // A server without extensions offers no STARTTLS either: plain HELO.
        return GreetingStep(fn, server, "HELO " + greetingName + "\r\n", "250", false, reply);
    }
    if (rc != twrv::ip::kOk) {
        LogGreetingFailure(fn, server, rc, reply);
        return false;
    }
    Extensions ext = ParseExtensions(reply);
    const bool wantStartTls = options.security == SmtpSecurity::kStartTlsWhenOffered ||
                              options.security == SmtpSecurity::kStartTlsRequired;
    if (wantStartTls && !ext.startTls && options.security == SmtpSecurity::kStartTlsRequired) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "sss", kTxtConnPrefix, server, kTxtNoStartTls);
        return false;
    }
    if (wantStartTls && ext.startTls) {
        if (!GreetingStep(fn, server, "STARTTLS\r\n", "220", false, reply)) return false;
        // Anything the server sent beyond its answer would be taken as
        // coming from inside TLS (RFC 3207 5): refuse it.
        if (!t_conn.pending.empty()) {
            twRVLog_Write(1, 0, nullptr, kModule, fn, "sss", kTxtConnPrefix, server,
                          kTxtAfterStartTls);
            return false;
        }
        if (!StartTls(fn, server, options)) return false;
        // What the server said before TLS is forgotten (RFC 3207 4.2).
        if (!GreetingStep(fn, server, ehlo, "250", false, reply)) return false;
        ext = ParseExtensions(reply);
    }
    if (options.user.empty()) return true;
    if (!t_conn.tls) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "sss", kTxtConnPrefix, server,
                      kTxtClearCredentials);
        return false;
    }
    return Authenticate(fn, server, ext, options);
}

int Connect(const std::string& server, const std::string& greetingName, unsigned port,
            const twrv::net::SmtpOptions& options) {
    const char* fn = "twRVNotify_SMTPConnect";
    if (t_conn.handle) {
        twRVLog_Write(2, 0, nullptr, kModule, fn, "s", kTxtExisting);
        t_conn.Close();
    }
    if (HasLineBreak(greetingName)) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "s", kTxtLineBreak);
        return 0;
    }
    t_conn.pending.clear();
    int rc = twRVIP_Connect(&t_conn.handle, server.c_str(), port, kPurposeSMTP, "", 0);
    if (rc != twrv::ip::kOk) {
        t_conn.handle = 0;
        twRVLog_WriteSummarised(1, kModule, fn, "sssi", kTxtNoConnectPrefix, server,
                                kTxtNoConnectSuffix, rc);
        return 0;
    }
    if (options.security == twrv::net::SmtpSecurity::kImplicitTls &&
        !StartTls(fn, server, options)) {
        t_conn.Close();
        return 0;
    }
    std::string reply;
    if (!GreetingStep(fn, server, "", "220", true, reply, {.timedOut = kTxtTimedOutGreeting}))
        return 0;
    if (options.security != twrv::net::SmtpSecurity::kNone || !options.user.empty()) {
        if (!ExtendedGreeting(fn, server, greetingName, options)) {
            t_conn.Close();
            return 0;
        }
        return 1;
    }
    return GreetingStep(fn, server, "HELO " + greetingName + "\r\n", "250", true, reply,
                        {.notSent = kTxtHeloNotSent})
               ? 1
               : 0;
}

int Send(const std::string& sender, const std::string& recipients, const std::string& subject,
         const std::string& body, std::string* errorText, std::size_t errorTextSize) {
    const char* fn = "twRVNotify_SMTPSend";
    if (errorText) errorText->clear();
    if (!t_conn.handle) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "s", kTxtNoConnection);
        CutInto(errorText, errorTextSize, kTxtErrShort);
        return 0;
    }
    if (TrimSpaces(sender).empty() || TrimSpaces(recipients).empty() || body.empty()) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "s", kTxtMissingParams);
        CutInto(errorText, errorTextSize, kTxtErrShort);
        return 0;
    }
    // Recipients are split at line breaks, so only the sender can carry one.
    if (HasLineBreak(sender)) {
        twRVLog_Write(1, 0, nullptr, kModule, fn, "s", kTxtLineBreak);
        CutInto(errorText, errorTextSize, kTxtErrShort);
        return 0;
    }
    MessageSession session;
    if (session.Send(sender, recipients, subject, body)) return 1;
    session.ReportFailure(errorText, errorTextSize);
    return 0;
}

int Disconnect() {
    if (!t_conn.handle) {
        twRVLog_Write(1, 0, nullptr, kModule, "twRVNotify_SMTPDisconnect", "s", kTxtNoDisconnect);
        return 0;
    }
    const int rc = t_conn.Close();
    if (rc != twrv::ip::kOk) {
        twRVLog_Write(1, 0, nullptr, kModule, "twRVNotify_SMTPDisconnect", "si",
                      kTxtDisconnectError, rc);
        return 0;
    }
    return 1;
}

int ConnectAndSend(const std::string& server, const std::string& greetingName, unsigned port,
                   const twrv::net::SmtpOptions& options, const std::string& sender,
                   const std::string& recipients, const std::string& subject,
                   const std::string& body, const twrv::net::ProgressSink& progress) {
    const char* fn = "twRVNotify_SMTPConnectAndSend";
    using twrv::net::Progress;
    if (t_conn.handle) {
        twRVLog_Write(2, 0, nullptr, kModule, fn, "s", kTxtExisting);
        Disconnect();
    }
    Progress(progress, kProgConnecting);
    if (!Connect(server, greetingName, port, options)) {
        twRVLog_WriteSummarised(1, kModule, fn, "ss", kTxtUnableToConnect, server);
        Progress(progress, kProgNoConnect1);
        Progress(progress, kProgNoConnect2);
        Progress(progress, kProgNoConnect3);
        return 0;
    }
    Progress(progress, kProgSending);
    std::string errorText;
    if (Send(sender, recipients, subject, body, &errorText, kErrorTextSize)) {
        Progress(progress, kProgSent);
        if (!Disconnect()) {
            twRVLog_Write(2, 0, nullptr, kModule, fn, "ss", kTxtUnableToDisconnect, server);
            return 0;
        }
        return 1;
    }
    twRVLog_Write(1, 0, nullptr, kModule, fn, "ss", kTxtSendError, server);
    Disconnect();
    Progress(progress, kProgNotSent1);
    Progress(progress, kProgNotSent2);
    return 0;
}

// Runs an operation so that no exception (a failed allocation in a log line,
// a sink that throws) leaves the module; the connection is closed then.
template <typename F>
int Guarded(F&& f) {
    try {
        return f();
    } catch (...) {
        t_conn.Close();
        return 0;
    }
}

}  // namespace

int twRVNotify_SMTPConnect(const std::string& server, const std::string& greetingName,
                           unsigned port) {
    return Guarded([&] { return Connect(server, greetingName, port, {}); });
}

int twRVNotify_SMTPConnectWith(const std::string& server, const std::string& greetingName,
                               unsigned port, const twrv::net::SmtpOptions& options) {
    return Guarded([&] { return Connect(server, greetingName, port, options); });
}

int twRVNotify_SMTPSend(const std::string& sender, const std::string& recipients,
                        const std::string& subject, const std::string& body,
                        std::string* errorText, std::size_t errorTextSize) {
    return Guarded(
        [&] { return Send(sender, recipients, subject, body, errorText, errorTextSize); });
}

int twRVNotify_SMTPDisconnect() {
    return Guarded([] { return Disconnect(); });
}

int CheckSMTPResponse(const std::string& reply, const std::string& expectedCode) {
    try {
        bool match = reply.size() >= expectedCode.size();
        for (std::size_t i = 0; match && i < expectedCode.size(); ++i) {
            match = std::tolower(static_cast<unsigned char>(reply[i])) ==
                    std::tolower(static_cast<unsigned char>(expectedCode[i]));
        }
        if (match) return 1;
        const std::string shown = reply.size() > 50 ? reply.substr(0, 49) : reply;
        twRVLog_Write(1, 0, nullptr, kModule, "CheckSMTPResponse", "ssss", kTxtCheckExpected,
                      expectedCode, kTxtCheckReceived, ForLog(shown));
    } catch (...) {
    }
    return 0;
}

int twRVNotify_SMTPConnectAndSend(const std::string& server, const std::string& greetingName,
                                  unsigned port, const std::string& sender,
                                  const std::string& recipients, const std::string& subject,
                                  const std::string& body,
                                  const twrv::net::ProgressSink& progress) {
    return Guarded([&] {
        return ConnectAndSend(server, greetingName, port, {}, sender, recipients, subject, body,
                              progress);
    });
}

int twRVNotify_SMTPConnectAndSendWith(const std::string& server, const std::string& greetingName,
                                      unsigned port, const twrv::net::SmtpOptions& options,
                                      const std::string& sender, const std::string& recipients,
                                      const std::string& subject, const std::string& body,
                                      const twrv::net::ProgressSink& progress) {
    return Guarded([&] {
        return ConnectAndSend(server, greetingName, port, options, sender, recipients, subject,
                              body, progress);
    });
}

namespace twrv::net {

void SetSMTPReplyTimeLimitMs(uint32_t ms) { g_replyLimitMs = ms; }

std::string MessageDate(std::time_t t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return "Thu, 01 Jan 1970 00:00:00 +0000";
    const long offset = tm.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

bool SMTPConnectionOpen() { return t_conn.handle != 0; }

bool SMTPConnectionSecure() { return t_conn.tls != nullptr; }

}  // namespace twrv::net
