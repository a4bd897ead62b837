// ODBC handle allocation and the diagnostics reader.
#include "twRVDB/odbc_handle.h"

#include <array>
#include <vector>

#include "twRVDB/twRVDB.h"

namespace twrv::db {

OdbcHandle AllocEnvironment() {
    if (!OdbcAvailable(nullptr)) return {};
    SQLHANDLE h = SQL_NULL_HANDLE;
    if (!Succeeded(twrv::db::Odbc().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return {};
    // Owned before the version is set, so the early return below frees the handle. The version has
    // to be set before a connection can be allocated from the environment.
    OdbcHandle env(SQL_HANDLE_ENV, h);
    if (!Succeeded(twrv::db::Odbc().SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        return {};
    }
    return env;
}

OdbcHandle AllocChild(SQLSMALLINT type, const OdbcHandle& parent) {
    SQLHANDLE h = SQL_NULL_HANDLE;
    // The parent is tested first: an empty one, as AllocEnvironment returns when the library could
    // not be loaded, must not reach Odbc(), which has no calls to give then.
    if (!parent || !Succeeded(twrv::db::Odbc().SQLAllocHandle(type, parent.Get(), &h))) return {};
    return OdbcHandle(type, h);
}

// Matches whole entries of the space-separated list. In "HYT00 57014" the state "57014" is found
// at position 6, after a space and up to the end, so it counts; "T00" at position 2 follows a "Y"
// and does not.
bool Diagnostics::HasState(const char* state) const {
    const std::string s(state);
    std::size_t pos = 0;
    while ((pos = allStates.find(s, pos)) != std::string::npos) {
        const bool startOk = pos == 0 || allStates[pos - 1] == ' ';
        const bool endOk = pos + s.size() == allStates.size() || allStates[pos + s.size()] == ' ';
        if (startOk && endOk) return true;
        pos += s.size();
    }
    return false;
}

Diagnostics ReadDiagnostics(SQLSMALLINT type, SQLHANDLE h) {
    Diagnostics d;
    if (h == SQL_NULL_HANDLE) return d;
    // Records are numbered from 1; SQL_NO_DATA ends them. The bound on the
    // count only guards against a driver that never says SQL_NO_DATA.
    for (SQLSMALLINT rec = 1; rec <= 100; ++rec) {
        // Five characters of SQLSTATE and the terminator.
        std::array<SQLCHAR, 6> state{};
        SQLINTEGER native = 0;
        std::vector<SQLCHAR> msg(SQL_MAX_MESSAGE_LENGTH + 1);
        SQLSMALLINT msgLen = 0;
        SQLRETURN rc = twrv::db::Odbc().SQLGetDiagRec(type, h, rec, state.data(), &native, msg.data(),
                                     static_cast<SQLSMALLINT>(msg.size()), &msgLen);
        if (rc == SQL_SUCCESS_WITH_INFO && msgLen >= static_cast<SQLSMALLINT>(msg.size())) {
            // The message was longer than the buffer: read it again whole.
            msg.assign(static_cast<std::size_t>(msgLen) + 1, 0);
            rc = twrv::db::Odbc().SQLGetDiagRec(type, h, rec, state.data(), &native, msg.data(),
                               static_cast<SQLSMALLINT>(msg.size()), &msgLen);
        }
        if (!Succeeded(rc)) break;
        const std::string sqlState(reinterpret_cast<const char*>(state.data()), 5);
        std::size_t len = static_cast<std::size_t>(msgLen < 0 ? 0 : msgLen);
        // Still capped after the second read, so a driver that reports too great a length cannot
        // make the loop read past the buffer.
        if (len >= msg.size()) len = msg.size() - 1;
        // Drivers write several lines into one message (psqlODBC adds a hint
        // on its own line); a log line must stay one line.
        std::string message;
        for (std::size_t i = 0; i < len; ++i) {
            const char ch = static_cast<char>(msg[i]);
            const bool space = ch == '\n' || ch == '\r' || ch == '\t';
            // A run of line breaks and tabs becomes one space, and none at the start: "a", CR, LF,
            // tab, "b" gives "a b".
            if (!space) message += ch;
            else if (!message.empty() && message.back() != ' ') message += ' ';
        }
        while (!message.empty() && message.back() == ' ') message.pop_back();
        if (rec == 1) {
            d.firstState = sqlState;
            d.firstNative = native;
        }
        if (!d.allStates.empty()) d.allStates += ' ';
        d.allStates += sqlState;
        if (!d.text.empty()) d.text += " | ";
        d.text += "SQLSTATE " + sqlState + ", native error " + std::to_string(native) + ": " +
                  message;
    }
    return d;
}

std::string CutErrorText(std::string text) {
    static constexpr std::string_view kMark = " ...";
    if (text.size() > kMaxErrorText) {
        // Room for the mark is taken off first, so a cut text is exactly kMaxErrorText long, mark
        // included.
        text.resize(kMaxErrorText - kMark.size());
        text += kMark;
    }
    return text;
}

std::string MaskSecret(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    // The number of asterisks is fixed, so the masked text does not show the secret's length.
    const std::string stars(8, '*');
    std::size_t pos = 0;
    while ((pos = text.find(secret, pos)) != std::string::npos) {
        text.replace(pos, secret.size(), stars);
        // The search goes on behind the asterisks, so a secret that itself consists of asterisks
        // cannot match its own replacement for ever. For "pw=abc" with secret "abc", pos goes from
        // 3 to 11.
        pos += stars.size();
    }
    return text;
}

}  // namespace twrv::db
