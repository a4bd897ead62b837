// The data-source list and the data-source writer of the configuration
// utility, on the driver manager's enumeration (SQLDataSources, SQLDrivers)
// and the ODBC installer library (odbcinst).
//
// The installer keeps its system/user choice in one process-wide setting
// (SQLSetConfigMode), so every installer call here runs under one lock and
// puts the setting back to "both" afterwards.
#include <odbcinst.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "twRVDB/odbc_handle.h"
#include "twRVDB/twRVDB.h"
#include "twRVLog/twRVLog.h"

namespace {

using twrv::db::CutErrorText;
using twrv::db::Succeeded;

// The mutex is not recursive: a second ConfigModeScope opened by a thread that already holds one
// would deadlock.
std::mutex& InstallerMutex() {
    static std::mutex m;
    return m;
}

// Restores the installer's mode when the call is done.
class ConfigModeScope {
public:
    // lock_ is initialised before the constructor's body runs, so the process-wide mode changes
    // only once the mutex is held.
    explicit ConfigModeScope(UWORD mode) : lock_(InstallerMutex()) { SQLSetConfigMode(mode); }
    // The destructor's body runs before lock_ is destroyed, so the mode is back to both before the
    // next thread can enter.
    ~ConfigModeScope() { SQLSetConfigMode(ODBC_BOTH_DSN); }
    ConfigModeScope(const ConfigModeScope&) = delete;
    ConfigModeScope& operator=(const ConfigModeScope&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
};

// The installer's error records as one text.
std::string InstallerErrors() {
    std::string out;
    // The installer keeps at most eight error records, numbered from 1. Two of them come out as
    // "installer error 6: first text | installer error 11: second text"; with no record the result
    // is empty.
    for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char msg[SQL_MAX_MESSAGE_LENGTH + 1] = {};
        WORD len = 0;
        const RETCODE rc = SQLInstallerError(i, &code, msg, sizeof(msg), &len);
        if (rc == SQL_NO_DATA || !Succeeded(rc)) break;
        if (!out.empty()) out += " | ";
        // The length is capped at the buffer less its terminator, because a cut message may report
        // a length greater than what was stored.
        out += "installer error " + std::to_string(code) + ": " +
               std::string(msg, std::min<std::size_t>(len, sizeof(msg) - 1));
    }
    return out;
}

// The error text is optional; a caller that passes null still learns of the failure from the
// return code.
void Fail(std::string* errorText, std::string text) {
    if (errorText) *errorText = CutErrorText(std::move(text));
}

// The cast to unsigned char lets UTF-8 text through: where char is signed, a byte such as 0xC3
// would be negative and count as below 0x20. Tab (0x09), line feed (0x0A) and 0x7F are refused.
bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool EqualsNoCase(const std::string& a, const char* b) {
    const std::string bs(b);
    // The sizes are compared first because std::equal takes its length from a alone and would read
    // past the end of a shorter bs.
    return a.size() == bs.size() &&
           std::equal(a.begin(), a.end(), bs.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A name fit to be an odbc.ini section: what SQLValidDSN accepts, no line
// breaks, no brackets, and none of the file's own section names.
bool ValidName(const std::string& name, std::string* why) {
    // This check comes first, so front() and back() below never see an empty string. The length is
    // counted in bytes: a two-byte UTF-8 letter counts as 2.
    if (name.empty() || name.size() > SQL_MAX_DSN_LENGTH) {
        *why = "A data source name must have 1 to " + std::to_string(SQL_MAX_DSN_LENGTH) +
               " characters.";
        return false;
    }
    if (HasControl(name) || name.find_first_of("[]{}(),;?*=!@\\") != std::string::npos ||
        name.front() == ' ' || name.back() == ' ') {
        *why = "The data source name \"" + name + "\" contains characters a name cannot hold.";
        return false;
    }
    // Compared without regard to case, so "odbc" is refused just as "ODBC" is.
    if (EqualsNoCase(name, "ODBC Data Sources") || EqualsNoCase(name, "ODBC")) {
        *why = "\"" + name + "\" is reserved by the driver manager.";
        return false;
    }
    if (!SQLValidDSN(name.c_str())) {
        *why = "The driver manager refuses the data source name \"" + name + "\".";
        return false;
    }
    return true;
}

bool ValidKeyword(const std::string& key) {
    if (key.empty() || HasControl(key) || key.front() == ' ' || key.back() == ' ') return false;
    // These characters have a meaning in an ini file: "a=b" as a key would be read back as key
    // "a", and brackets mark a section. Values are not held to this list, only to the check for
    // control characters.
    if (key.find_first_of("=[];#") != std::string::npos) return false;
    // Driver is written by the installer itself from the named driver.
    return !EqualsNoCase(key, "Driver");
}

// Writing and removing need one definite target, so TWRVDB_ALL, which ListImpl accepts, is a bad
// argument here. On failure mode is left as it was.
int ScopeMode(int scope, UWORD* mode) {
    if (scope == TWRVDB_SYSTEM) *mode = ODBC_SYSTEM_DSN;
    else if (scope == TWRVDB_USER) *mode = ODBC_USER_DSN;
    else return TWRVDB_BAD_ARGUMENT;
    return TWRVDB_OK;
}

// The environment the listings enumerate in: TWRVDB_OK, or
// TWRVDB_INSTALLER_FAILED (said in errorText) when the driver manager cannot
// be loaded or gives no environment.
int OpenListingEnvironment(twrv::db::OdbcHandle& env, std::string* errorText) {
    std::string unavailable;
    // Asked before the allocation to obtain the reason: AllocEnvironment would only return an
    // empty handle. The reason carries no full stop, so one is added.
    if (!twrv::db::OdbcAvailable(&unavailable)) {
        Fail(errorText, unavailable + ".");
        return TWRVDB_INSTALLER_FAILED;
    }
    // The move hands the environment to the caller's handle, which frees it when the caller
    // returns, on its error paths too.
    env = twrv::db::AllocEnvironment();
    if (!env) {
        Fail(errorText, "The ODBC driver manager could not allocate an environment.");
        return TWRVDB_INSTALLER_FAILED;
    }
    return TWRVDB_OK;
}

// Walks the driver manager's list one entry per call. The first fetch direction selects the scope,
// and SQL_FETCH_NEXT then goes on within it until SQL_NO_DATA. An empty list is a success; when a
// later call fails, the entries read so far stay in out.
int ListImpl(int scope, std::vector<twRVDB_DataSource>* out, std::string* errorText) {
    SQLUSMALLINT first;
    if (scope == TWRVDB_SYSTEM) first = SQL_FETCH_FIRST_SYSTEM;
    else if (scope == TWRVDB_USER) first = SQL_FETCH_FIRST_USER;
    else if (scope == TWRVDB_ALL) first = SQL_FETCH_FIRST;
    else {
        Fail(errorText, "Unknown data source scope " + std::to_string(scope) + ".");
        return TWRVDB_BAD_ARGUMENT;
    }
    twrv::db::OdbcHandle env;
    if (const int rc = OpenListingEnvironment(env, errorText); rc != TWRVDB_OK) return rc;
    SQLUSMALLINT direction = first;
    for (;;) {
        SQLCHAR name[SQL_MAX_DSN_LENGTH * 4 + 1] = {};
        SQLCHAR desc[512] = {};
        SQLSMALLINT nameLen = 0, descLen = 0;
        const SQLRETURN rc = twrv::db::Odbc().SQLDataSources(env.Get(), direction, name, sizeof(name), &nameLen,
                                            desc, sizeof(desc), &descLen);
        if (rc == SQL_NO_DATA) break;
        if (!Succeeded(rc)) {
            const twrv::db::Diagnostics d = twrv::db::ReadDiagnostics(SQL_HANDLE_ENV, env.Get());
            Fail(errorText, "Unable to list the data sources: " + d.text);
            return TWRVDB_INSTALLER_FAILED;
        }
        twRVDB_DataSource ds;
        // The reported length can exceed the buffer when the name was cut, and a negative one
        // counts as 0. With a buffer of N bytes at most N - 1 are copied, which leaves out the
        // terminator.
        ds.name.assign(reinterpret_cast<const char*>(name),
                       std::min<std::size_t>(nameLen < 0 ? 0 : nameLen, sizeof(name) - 1));
        ds.driver.assign(reinterpret_cast<const char*>(desc),
                         std::min<std::size_t>(descLen < 0 ? 0 : descLen, sizeof(desc) - 1));
        out->push_back(std::move(ds));
        // Set only after a successful fetch. Leaving it at the first direction would read the
        // first entry again and again.
        direction = SQL_FETCH_NEXT;
    }
    return TWRVDB_OK;
}

// The same walk as ListImpl, over the installed drivers. Only the driver's description is kept,
// and that is the name WriteImpl compares with the driver in the spec.
int ListDriversImpl(std::vector<std::string>* out, std::string* errorText) {
    twrv::db::OdbcHandle env;
    if (const int rc = OpenListingEnvironment(env, errorText); rc != TWRVDB_OK) return rc;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLCHAR desc[512] = {};
        SQLCHAR attrs[2048] = {};
        SQLSMALLINT descLen = 0, attrsLen = 0;
        const SQLRETURN rc = twrv::db::Odbc().SQLDrivers(env.Get(), direction, desc, sizeof(desc), &descLen,
                                        attrs, sizeof(attrs), &attrsLen);
        if (rc == SQL_NO_DATA) break;
        if (!Succeeded(rc)) {
            const twrv::db::Diagnostics d = twrv::db::ReadDiagnostics(SQL_HANDLE_ENV, env.Get());
            Fail(errorText, "Unable to list the ODBC drivers: " + d.text);
            return TWRVDB_INSTALLER_FAILED;
        }
        out->emplace_back(reinterpret_cast<const char*>(desc),
                          std::min<std::size_t>(descLen < 0 ? 0 : descLen, sizeof(desc) - 1));
        direction = SQL_FETCH_NEXT;
    }
    return TWRVDB_OK;
}

// Checks every argument before the first installer call that writes, so a refused spec changes
// nothing. Then it writes the section with its driver, then the description and the attributes one
// by one; if one of these fails, the whole section is removed again.
int WriteImpl(const twRVDB_DataSourceSpec& spec, int scope, std::string* errorText) {
    UWORD mode = ODBC_BOTH_DSN;
    if (ScopeMode(scope, &mode) != TWRVDB_OK) {
        Fail(errorText, "Unknown data source scope " + std::to_string(scope) + ".");
        return TWRVDB_BAD_ARGUMENT;
    }
    std::string why;
    if (!ValidName(spec.name, &why)) {
        Fail(errorText, why);
        return TWRVDB_BAD_ARGUMENT;
    }
    // The driver name ends up in the ini file as well, so it may hold neither line breaks nor
    // brackets.
    if (spec.driver.empty() || HasControl(spec.driver) ||
        spec.driver.find_first_of("[]") != std::string::npos) {
        Fail(errorText, "No valid driver was chosen for the data source.");
        return TWRVDB_BAD_ARGUMENT;
    }
    if (HasControl(spec.description)) {
        Fail(errorText, "The description cannot contain line breaks or control characters.");
        return TWRVDB_BAD_ARGUMENT;
    }
    for (const auto& [key, value] : spec.attributes) {
        if (!ValidKeyword(key)) {
            Fail(errorText, "\"" + key + "\" is not a valid data source keyword.");
            return TWRVDB_BAD_ARGUMENT;
        }
        // Each setting is one line of odbc.ini. A value such as "x", a line break and "Driver=y"
        // would otherwise add a second setting that ValidKeyword never saw.
        if (HasControl(value)) {
            Fail(errorText, "The value of \"" + key +
                                "\" cannot contain line breaks or control characters.");
            return TWRVDB_BAD_ARGUMENT;
        }
    }
    std::vector<std::string> drivers;
    std::string listError;
    // The driver is refused only when the list could be read and does not hold it; if the listing
    // itself fails, the write goes ahead and the installer decides. Names are compared exactly, so
    // a difference in case counts as not installed.
    if (ListDriversImpl(&drivers, &listError) == TWRVDB_OK &&
        std::none_of(drivers.begin(), drivers.end(),
                     [&](const std::string& d) { return d == spec.driver; })) {
        Fail(errorText, "The driver \"" + spec.driver + "\" is not installed.");
        return TWRVDB_BAD_ARGUMENT;
    }

    // Opened after the checks and the driver listing, so the installer lock is not held while the
    // drivers are enumerated. It stays in force to the end of the function, so the removal after a
    // failure works in the same scope as the write.
    ConfigModeScope modeScope(mode);
    // SQLWriteDSNToIni replaces a data source of the same name whole, so no
    // keyword of an earlier definition survives.
    if (!SQLWriteDSNToIni(spec.name.c_str(), spec.driver.c_str())) {
        Fail(errorText, "Unable to write the data source \"" + spec.name +
                            "\": " + InstallerErrors());
        return TWRVDB_INSTALLER_FAILED;
    }
    auto writeEntry = [&](const std::string& key, const std::string& value) {
        return SQLWritePrivateProfileString(spec.name.c_str(), key.c_str(), value.c_str(),
                                            "odbc.ini") != 0;
    };
    // An empty description counts as written and leaves no entry. The loop below stops at the
    // first entry that fails, and ok carries that result to the clean-up.
    bool ok = spec.description.empty() || writeEntry("Description", spec.description);
    for (const auto& [key, value] : spec.attributes) {
        if (!ok) break;
        ok = writeEntry(key, value);
    }
    if (!ok) {
        // The errors are read before the removal, which is an installer call of its own and could
        // replace them.
        const std::string errors = InstallerErrors();
        SQLRemoveDSNFromIni(spec.name.c_str());  // no half-written data source stays behind
        Fail(errorText, "Unable to write the settings of the data source \"" + spec.name +
                            "\": " + errors);
        return TWRVDB_INSTALLER_FAILED;
    }
    // Only the name and the driver are logged; the attributes and their values stay out of the
    // log.
    twRVLog_Write(3, 0, nullptr, "twRVDB", "twRVDB_WriteDataSource", "ssss", "Data source ",
                  spec.name, " written for driver ", spec.driver);
    return TWRVDB_OK;
}

int RemoveImpl(const std::string& name, int scope, std::string* errorText) {
    UWORD mode = ODBC_BOTH_DSN;
    if (ScopeMode(scope, &mode) != TWRVDB_OK) {
        Fail(errorText, "Unknown data source scope " + std::to_string(scope) + ".");
        return TWRVDB_BAD_ARGUMENT;
    }
    std::string why;
    // The same name rule as for writing, so the file's own sections, such as "ODBC Data Sources",
    // cannot be removed through this call.
    if (!ValidName(name, &why)) {
        Fail(errorText, why);
        return TWRVDB_BAD_ARGUMENT;
    }
    ConfigModeScope modeScope(mode);
    if (!SQLRemoveDSNFromIni(name.c_str())) {
        Fail(errorText, "Unable to remove the data source \"" + name + "\": " + InstallerErrors());
        return TWRVDB_INSTALLER_FAILED;
    }
    return TWRVDB_OK;
}

// Runs the body of a public call so that no exception leaves the library: whatever is thrown
// becomes TWRVDB_INTERNAL. The error text is cleared first, so after a success it is empty and
// never holds an earlier call's message.
template <typename F>
int Guarded(std::string* errorText, F&& f) {
    try {
        if (errorText) errorText->clear();
        return f();
    } catch (...) {
        // Assigning the text may itself throw when memory is short. The inner try drops that, and
        // the caller still gets the code.
        try {
            if (errorText) *errorText = "Out of memory.";
        } catch (...) {
        }
        return TWRVDB_INTERNAL;
    }
}

}  // namespace

int twRVDB_ListDataSources(int scope, std::vector<twRVDB_DataSource>* out,
                           std::string* errorText) {
    if (!out) return TWRVDB_BAD_ARGUMENT;
    // Emptied before the scope is checked, so a failed call never leaves the entries of an earlier
    // one. With a null out the call returns before Guarded, and errorText is not touched.
    out->clear();
    return Guarded(errorText, [&] { return ListImpl(scope, out, errorText); });
}

int twRVDB_ListDrivers(std::vector<std::string>* out, std::string* errorText) {
    if (!out) return TWRVDB_BAD_ARGUMENT;
    out->clear();
    return Guarded(errorText, [&] { return ListDriversImpl(out, errorText); });
}

int twRVDB_WriteDataSource(const twRVDB_DataSourceSpec& spec, int scope,
                           std::string* errorText) {
    return Guarded(errorText, [&] { return WriteImpl(spec, scope, errorText); });
}

int twRVDB_RemoveDataSource(const std::string& name, int scope, std::string* errorText) {
    // The references are captured for the length of this call only, as Guarded runs the lambda
    // before it returns.
    return Guarded(errorText, [&] { return RemoveImpl(name, scope, errorText); });
}
