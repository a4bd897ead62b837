// The alert database: one SQL statement per delivered alert, run against an
// ODBC data source through twRVDB, with a connection of its own per alert.
//
// Settings, in the "AlertLogging" sub-key of the product key, read once on
// the first alert after start (a change takes effect at the next start):
//   "EnableDBLogging"  1 writes alerts to the database
//   "Database"         the data-source name (or an ODBC connection string)
//   "SQL"              the statement template (default below)
//   "Data1", "Data2"   logon name and password, scrambled (twHlpSvcs.h)
//
// The template is the administrator's statement; its placemarkers are never
// pasted into it. Each placemarker outside a quoted literal becomes one "?"
// parameter marker with its value, and each quoted literal that holds
// placemarkers ('<$$TEST>', 'Alert on <$$SERVER>: <$$ERROR>') becomes one
// marker whose value is the literal's substituted text. The values are bound
// as text, so no alert value can change what the statement does. Single and
// double quotes inside the values are still stored as spaces, as they always
// have been. Comments ("--" to the end of the line, "/* */") are copied as
// they are. See docs/alert-log.md.
//
// Only the notification thread writes alerts here, so the settings read once
// need no lock. Results are the channel's 1/0; no exception leaves these
// functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "alerts/placemarkers.h"

namespace twrv::alerts {

inline constexpr const char* kDefaultAlertSQL =
    "INSERT INTO Tarnwell_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) VALUES "
    "('<$$TIMELOGGED>', <$$ALERTLEVEL>, '<$$SERVER>', '<$$TEST>', '<$$ERROR>')";
// Longest "Database" and "SQL" (characters), and the logon buffers.
inline constexpr size_t kDatabaseNameMax = 255;
inline constexpr size_t kAlertSQLMax = 519;
inline constexpr size_t kLogonBufferSize = 256;
// Time one statement may run before it is given up.
inline constexpr int kAlertStatementTimeLimitSeconds = 60;
// How long the connection of one alert is kept open for the next
// ("DBKeepConnectionSeconds" of the AlertLogging key; 0 closes it at once).
inline constexpr long kDefaultKeepConnectionSeconds = 30;

// Runs the statement of one alert record. 1 when the statement was run, or
// failed only while running (logged); 0 when database logging is off, the
// connection failed (logged) or memory ran out.
int WriteToDatabaseFromFile(const std::string& recordPath);
// True when database logging is on and names a data source (the settings
// read on the first alert): only then is a 0 of the channel a failure.
bool AlertDatabaseSetUp();

// The statement of a template with its values apart: text holds a "?" where
// each value goes, values the values in order.
struct AlertStatement {
    std::string text;
    std::vector<std::string> values;
};

// Builds the statement of a template for a parameter record (see above).
// 1, or 0 when the substitution ran out of memory.
int PrepareAlertStatement(int errorType, std::string_view templateText,
                          const ParamRecord& params, AlertStatement& out);

// Replaces every single and double quote of the record's texts (message,
// title, times, infos, source, OS name, service pack) by a space.
void BlankQuotes(ParamRecord& params);

// ---- For tests and benchmarks ---------------------------------------------
// Forgets the settings read, so the next alert reads them again (as the
// first alert after a new start does).
void ResetAlertDatabaseSettings();

// Closes the kept database connection once its keep time has run out
// (called by the notification thread while it waits), and every kept
// connection (at the end of the thread).
void CloseIdleAlertDatabaseConnections();
// True while a kept database connection is open.
bool AlertDatabaseConnectionsKept();
void CloseAlertDatabaseConnections();

}  // namespace twrv::alerts
