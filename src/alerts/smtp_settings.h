// The security and logon settings of the SMTP server, read from the
// "Contacts" key for every e-mail the monitor sends (alerts, delayed
// e-mails, summaries) and for the utility's test e-mails.
//
//   "E-Mail Security"           dword: 0 none (missing), 1 STARTTLS when
//                               offered, 2 STARTTLS required, 3 implicit TLS
//   "E-Mail User"               text: logon name (missing or empty: no AUTH)
//   "E-Mail Password"           scrambled like the database logon (twHlpSvcs)
//   "E-Mail CA File"            text: a PEM file of further trusted CAs
//   "E-Mail Verify Certificate" dword: 0 turns certificate and name checks
//                               off (logged at level 1 on every session);
//                               missing or any other value: verified
//
// With none of them set the SMTP dialogue is the plain one, unchanged.
#pragma once

#include <string>

#include "net/smtp_client.h"

namespace twrv::alerts {

// Reads the settings into options. false, after a level-1 log line (module
// and fn name the caller), when a value is unusable: nothing may then be
// sent, since a mistyped security mode must not fall back to plain text.
bool ReadSmtpOptions(const char* module, const char* fn, net::SmtpOptions& options);

}  // namespace twrv::alerts
