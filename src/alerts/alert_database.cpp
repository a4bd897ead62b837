// The alert database; see alert_database.h.
#include "alerts/alert_database.h"

#include <new>
#include <optional>

#include "alerts/alert_data_file.h"
#include "alerts/alert_records.h"
#include "console/console.h"
#include "platform/ini.h"
#include "twRVDB/twRVDB.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twHlpSvcs.h"
#include "twRVREG/twRVREG.h"

namespace twrv::alerts {
namespace {

// Texts of this module.
constexpr const char* kFunction = "WriteToDatabaseFromFile";
constexpr const char* kActLogging = "Logging alert to the database ";
constexpr const char* kMsgNoConnect =
    "Unable to write triggered alert to the Alert Database. Unable to connect to the database. ";
constexpr const char* kMsgExecute =
    "Unable to write triggered alert to the Alert Database. Error executing query. ";
constexpr const char* kMsgNoMemory = "Insufficient memory available to write Alert File";
constexpr const char* kMsgNotWritten = " characters. Alerts will not be written to the database";

// A default-constructed value means "logging off": enabled turns true only at the end of
// ReadSettings, so the other fields count only when it is set.
struct DatabaseSettings {
    bool enabled = false;
    std::string dataSource;
    std::string statement;
    std::string logonName;
    std::string password;
    long keepSeconds = kDefaultKeepConnectionSeconds;
};
// Read on the first alert; empty until then.
std::optional<DatabaseSettings> g_settings;

DatabaseSettings ReadSettings() {
    DatabaseSettings s;
    const std::string key = AlertLoggingKeyPath();
    int enabled = 0;
    twRVREG_ReadFlag(key.c_str(), "EnableDBLogging", &enabled, nullptr);
    if (enabled == 0) return s;
    // Two different stops share this test: a name over the limit, which the helper has already
    // logged, and an empty or missing name, which ends here without a log line. Both return with
    // enabled still false.
    if (!ReadAlertLoggingText("Database", kDatabaseNameMax, kFunction, kMsgNotWritten,
                              s.dataSource) ||
        s.dataSource.empty()) {
        return s;
    }
    if (!ReadAlertLoggingText("SQL", kAlertSQLMax, kFunction, kMsgNotWritten, s.statement))
        return s;
    if (s.statement.empty()) s.statement = kDefaultAlertSQL;
    // A value that cannot be read is logged by the helper; the logon is then
    // left empty and the connection says what is missing.
    twHlpSvc2(nullptr, key.c_str(), "Data1", s.logonName, kLogonBufferSize);
    twHlpSvc2(nullptr, key.c_str(), "Data2", s.password, kLogonBufferSize);
    long keep = 0;
    // An unreadable number keeps the default of 30; a read one is clamped to 0..3600, so -5 gives
    // 0 and 7200 gives 3600. The clamp also keeps the later cast to int in range.
    if (twRVREG_ReadNumber(key.c_str(), "DBKeepConnectionSeconds", &keep, nullptr) == kRegOk)
        s.keepSeconds = keep < 0 ? 0 : (keep > 3600 ? 3600 : keep);
    s.enabled = true;
    return s;
}

// Reads the settings on the first call and hands out the cached copy afterwards, disabled results
// included. If the read throws, g_settings stays empty and the next call tries again. The
// reference is valid until ResetAlertDatabaseSettings.
const DatabaseSettings& Settings() {
    if (!g_settings) {
        g_settings = ReadSettings();
        twRVDB_SetKeepSeconds(g_settings->enabled ? static_cast<int>(g_settings->keepSeconds) : 0);
    }
    return *g_settings;
}

void BlankQuotesIn(std::string& text) {
    for (char& c : text) {
        if (c == '\'' || c == '"') c = ' ';
    }
}

// Length of the quoted literal at the start of text (quote to closing quote,
// a doubled quote standing for one), or npos when it does not end.
size_t LiteralLength(std::string_view text) {
    const char quote = text[0];
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != quote) continue;
        if (i + 1 < text.size() && text[i + 1] == quote) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::string_view::npos;
}

bool HasPlacemarker(std::string_view text) {
    // Adding 3 to i, rather than subtracting it from the unsigned size, keeps texts shorter than
    // three characters from wrapping round. The three-character test spares a PlacemarkerLength
    // call at most positions.
    for (size_t i = 0; i + 3 <= text.size(); ++i) {
        if (text[i] == '<' && text[i + 1] == '$' && text[i + 2] == '$' &&
            PlacemarkerLength(text.substr(i)) > 0) {
            return true;
        }
    }
    return false;
}

int Run(const std::string& recordPath) {
    const DatabaseSettings& s = Settings();
    if (!s.enabled) return 0;

    twRVDB_Connection conn;
    twRVDB_Info info;
    std::string error;
    if (twRVDB_Connect(&conn, s.dataSource, s.logonName, s.password, 1, &info, &error) != 0) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, kFunction, "ss", kMsgNoConnect, error);
        twRVDB_FreeErrorText(&error);
        return 0;
    }

    ParamRecord params;
    LoadParamRecord(recordPath, AlertTimeText(), params);
    // Must come before PrepareAlertStatement, which copies these texts into the bound values. Only
    // the values lose their quotes; the template keeps its own.
    BlankQuotes(params);
    platform::ini::Document record;
    (void)platform::ini::Load(recordPath, record);
    const int errorType = static_cast<int>(RecordNumber(record, "ErrorType"));
    AlertStatement statement;
    if (PrepareAlertStatement(errorType, s.statement, params, statement) != 1) {
        // The connection is already open here, so this early return has to release it as the
        // normal end does.
        twRVDB_Disconnect(&conn, 0, 0, 0);
        return 0;
    }
    ReportRunTimeActivity(console::kCompAlertNotify, "ss", kActLogging, s.dataSource);

    long rowCount = 0;
    if (twRVDB_ExecuteWithParameters(&conn, statement.text, statement.values, 0, 1, &rowCount,
                                     nullptr, &info, &error,
                                     kAlertStatementTimeLimitSeconds) != 0) {
        // A failed statement is only logged and the result stays 1, so TriggerAlertFromFile does
        // not count it as a channel failure.
        twRVLog_Write(1, 0, nullptr, kAlertModule, kFunction, "ss", kMsgExecute, error);
        twRVDB_FreeErrorText(&error);
    }
    twRVDB_Disconnect(&conn, 0, 0, 0);
    return 1;
}

}  // namespace

void BlankQuotes(ParamRecord& p) {
    for (std::string* text : {&p.message, &p.title, &p.timeLogged, &p.timeNow, &p.info1,
                              &p.info2, &p.info3, &p.source, &p.osName, &p.servicePack}) {
        BlankQuotesIn(*text);
    }
}

// Scans the template once from left to right, each branch consuming one piece and moving i past
// it. VALUES ('<$$TEST>', <$$ALERTLEVEL>) becomes VALUES (?, ?) with two values in that order.
// After a result of 0, out may hold a partly built statement.
int PrepareAlertStatement(int errorType, std::string_view t, const ParamRecord& params,
                          AlertStatement& out) {
    out.text.clear();
    out.values.clear();
    // One value: the substituted text of a placemarker or of a literal's content.
    auto bind = [&](std::string_view text) {
        std::string value;
        // The marker and its value are added together, and only after the substitution worked, so
        // the order of values matches the order of the markers added here.
        if (SubstituteParamsForString_Dynamic(errorType, text, value, params) != 1) return false;
        out.text += '?';
        out.values.push_back(std::move(value));
        return true;
    };
    size_t i = 0;
    while (i < t.size()) {
        const std::string_view rest = t.substr(i);
        if (rest[0] == '\'' || rest[0] == '"') {
            const size_t n = LiteralLength(rest);
            if (n == std::string_view::npos) {
                // An unterminated literal: the statement is left as written and
                // the database reports it.
                out.text.append(rest);
                break;
            }
            const std::string_view literal = rest.substr(0, n);
            // Copied with its quotes and doubled quotes untouched, as it remains SQL text.
            if (!HasPlacemarker(literal)) {
                out.text.append(literal);
            } else {
                std::string content;
                const char quote = rest[0];
                // Runs from 1 to n - 2 to leave out the enclosing quotes, since a bound value
                // carries none. Doubled quotes shrink to one: 'it''s <$$TEST>' yields it's
                // <$$TEST>.
                for (size_t k = 1; k + 1 < n; ++k) {
                    content += literal[k];
                    if (literal[k] == quote) ++k;  // a doubled quote is one
                }
                if (!bind(content)) return 0;
            }
            i += n;
        } else if (rest.starts_with("--")) {
            // The line end goes with the comment, so scanning resumes on the next line; without
            // one, the comment takes the rest of the template. Placemarkers inside comments are
            // not bound.
            const size_t end = rest.find('\n');
            const size_t n = end == std::string_view::npos ? rest.size() : end + 1;
            out.text.append(rest.substr(0, n));
            i += n;
        } else if (rest.starts_with("/*")) {
            const size_t end = rest.find("*/", 2);
            const size_t n = end == std::string_view::npos ? rest.size() : end + 2;
            out.text.append(rest.substr(0, n));
            i += n;
        } else if (const size_t n = PlacemarkerLength(rest); n > 0) {
            if (!bind(rest.substr(0, n))) return 0;
            i += n;
        } else {
            // Everything else is copied one character at a time, including a "<" that does not
            // begin a placemarker.
            out.text += rest[0];
            ++i;
        }
    }
    return 1;
}

int WriteToDatabaseFromFile(const std::string& recordPath) {
    try {
        return Run(recordPath);
    } catch (...) {
        twRVLog_Write(1, 0, nullptr, kAlertModule, kFunction, "s", kMsgNoMemory);
        return 0;
    }
}

// TriggerAlertFromFile asks this after a result of 0 to decide whether to count a failure; an
// exception while reading the settings answers false, so nothing is counted.
bool AlertDatabaseSetUp() {
    try {
        return Settings().enabled;
    } catch (...) {
        return false;
    }
}

void ResetAlertDatabaseSettings() {
    g_settings.reset();
    // Clears the keep time along with the settings; the next Settings call sets it again from what
    // it reads.
    twRVDB_SetKeepSeconds(0);
}

void CloseIdleAlertDatabaseConnections() { twRVDB_CloseIdleConnections(); }

// The wait loop of AlertNotification uses this to choose between a one-second timeout and waiting
// for an event alone.
bool AlertDatabaseConnectionsKept() { return twRVDB_KeptConnectionCount() > 0; }

void CloseAlertDatabaseConnections() { twRVDB_CloseKeptConnections(); }

}  // namespace twrv::alerts
