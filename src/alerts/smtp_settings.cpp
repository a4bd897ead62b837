/*
 * Fills one options object with the mail server's security and logon settings and gives up at the
 * first value it cannot use. Two local readers, one for numbers and one for texts, accept a
 * missing value as its default and log other read failures. The range check and the password read
 * follow, so a caller may use the options only after a true result.
 */
#include "alerts/smtp_settings.h"

#include "alerts/email_alerts.h"
#include "alerts/recipients.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twHlpSvcs.h"
#include "twRVREG/twRVREG.h"

namespace twrv::alerts {
namespace {

constexpr const char* kBadSecurity1 = "The setting \"E-Mail Security\" is ";
constexpr const char* kBadSecurity2 =
    ", not 0 (none), 1 (STARTTLS when offered), 2 (STARTTLS required) or 3 (implicit TLS); "
    "no e-mail is sent";
constexpr const char* kBadNumber1 = "The setting \"";
constexpr const char* kBadNumber2 = "\" is not a number (dword); no e-mail is sent";
constexpr const char* kBadText2 = "\" is not a text of at most 259 characters; no e-mail is sent";
constexpr const char* kBadPassword =
    "The setting \"E-Mail Password\" cannot be unscrambled; no e-mail is sent";

// The scrambled helpers keep at most 128 characters.
constexpr size_t kPasswordBuffer = 129;

}  // namespace

bool ReadSmtpOptions(const char* module, const char* fn, net::SmtpOptions& options) {
    options = net::SmtpOptions{};
    const std::string key = ContactsKeyPath();
    auto number = [&](const char* name, long def, long& out) {
        out = def;
        const int rc = twRVREG_ReadNumber(key.c_str(), name, &out, nullptr);
        // Puts the default back whatever the read left in out, so a missing setting ends as def.
        if (rc == kRegNotFound) out = def;
        if (rc == kRegOk || rc == kRegNotFound) return true;
        twRVLog_Write(1, 0, nullptr, module, fn, "sss", kBadNumber1, name, kBadNumber2);
        return false;
    };
    auto text = [&](const char* name, std::string& out) {
        out.clear();
        const int rc = twRVREG_ReadText(key.c_str(), name, out, kEMailFieldMax + 1, nullptr);
        if (rc == kRegOk || rc == kRegNotFound) return true;
        twRVLog_Write(1, 0, nullptr, module, fn, "sss", kBadNumber1, name, kBadText2);
        return false;
    };
    long security = 0, verify = 1;
    // The || chain stops at the first failure, so one call logs one bad setting, and options may
    // then be partly filled.
    if (!number("E-Mail Security", 0, security) ||
        !number("E-Mail Verify Certificate", 1, verify) || !text("E-Mail User", options.user) ||
        !text("E-Mail CA File", options.caFile)) {
        return false;
    }
    // Must come before the cast below, so that the enum only receives a mode from 0 to
    // kMaxSmtpSecurity.
    if (security < 0 || security > net::kMaxSmtpSecurity) {
        twRVLog_Write(1, 0, nullptr, module, fn, "sls", kBadSecurity1, security, kBadSecurity2);
        return false;
    }
    options.security = static_cast<net::SmtpSecurity>(security);
    options.verifyPeer = verify != 0;
    // Without a logon name the password is not read, so one that cannot be unscrambled matters
    // only when it would be used.
    if (!options.user.empty() &&
        !twHlpSvc2(nullptr, key.c_str(), "E-Mail Password", options.password, kPasswordBuffer)) {
        twRVLog_Write(1, 0, nullptr, module, fn, "s", kBadPassword);
        return false;
    }
    return true;
}

}  // namespace twrv::alerts
