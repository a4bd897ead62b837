// Limits per client address: how many log lines one client can cause, and
// how often it may try the supervisor password.
//
// Anything that can connect to the port can make the server log (a wrong
// console length field, a refused address, a failed logon), and every logon
// attempt costs a password hash. Both are tracked per client address in
// small tables of bounded size; the time comes through the clock seam
// (seconds since boot), so tests move it instead of sleeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "twRVLog/twRVLog.h"

namespace twrv::web {

// Log lines one client address may cause in one window; further lines of
// that window are held back, with one line saying so, and their number is
// logged when the next window opens.
inline constexpr int kClientLogBurst = 10;
inline constexpr uint64_t kClientLogWindowSeconds = 60;
// Addresses tracked at once; when the table is full, addresses not in it
// share one further entry.
inline constexpr size_t kClientLogTableSize = 256;

// True when a log line caused by the client at this address may be written
// now (it is counted); false when it is to be held back.
bool ClientLogAllowed(const std::string& address);

// twRVLog_Write for a line the client at address caused, within its limit.
template <typename... A>
void ClientLog(const std::string& address, int level, const char* module, const char* function,
               twrv::log::LogTypesFor<A...> types, const A&... a) {
    if (ClientLogAllowed(address)) twRVLog_Write(level, 0, nullptr, module, function, types, a...);
}

// The line of a request refused because every worker is busy: under load
// it comes in bursts, so identical lines within a minute are written once
// with their count.
void LogServerBusy(const char* function, const std::string& address);

// ---- Logon throttling ----------------------------------------------------------

// After the n-th failed logon in a row from an address, its next attempt is
// refused (answered as a failed logon, without checking the password) for
// 2^n seconds, at most kLogonDelayCapSeconds. Only one attempt from an
// address is checked at a time. An address whose last failure is older than
// kLogonForgetSeconds starts again from no failure. No worker ever sleeps
// for the delay, and one address never delays another.
inline constexpr uint64_t kLogonDelayCapSeconds = 60;
inline constexpr uint64_t kLogonForgetSeconds = 15 * 60;
// Addresses tracked at once; when full, the one that failed least recently
// gives way.
inline constexpr size_t kLogonTableSize = 1024;

// One password check from an address. Allowed() says whether the check may
// be made now; when it is allowed and not marked Succeeded(), it counts as a
// failure when it ends.
class LogonAttempt {
public:
    explicit LogonAttempt(const std::string& address);
    ~LogonAttempt();
    LogonAttempt(const LogonAttempt&) = delete;
    LogonAttempt& operator=(const LogonAttempt&) = delete;

    bool Allowed() const { return allowed_; }
    // Seconds until an attempt from this address is accepted again (when
    // refused; 0 when another attempt of it is only still running).
    uint64_t WaitSeconds() const { return waitSeconds_; }
    void Succeeded() { succeeded_ = true; }

private:
    std::string address_;
    bool allowed_ = false;
    bool succeeded_ = false;
    uint64_t waitSeconds_ = 0;
};

// A logon form refused before its password was checked (not this server's
// own form): the next logon page of the address says the logon failed, but
// no failure is counted, so a page of another site that makes the browser
// post forms cannot slow down the administrator's own logons.
void NoteRefusedLogon(const std::string& address);

// The text the logon page shows to this address: after a failed logon that
// it has not been shown yet, that the password was not accepted, and while
// its attempts are refused, how long to wait; "" otherwise. Reading it marks
// the failure as shown.
std::string TakeLogonNotice(const std::string& address);

// Forgets both tables (tests).
void ResetClientLimits();

}  // namespace twrv::web
