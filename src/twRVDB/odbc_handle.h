// RAII owners for ODBC handles and the diagnostics reader. Internal to twRVDB.
//
// Freeing order matters to the driver manager: a statement before its
// connection, a connection (disconnected) before its environment. The
// Connection class below keeps that order in its members' declaration.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "twRVDB/odbc_calls.h"

#include <string>
#include <utility>

namespace twrv::db {

class OdbcHandle {
public:
    OdbcHandle() = default;
    OdbcHandle(SQLSMALLINT type, SQLHANDLE h) : type_(type), h_(h) {}
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;
    OdbcHandle(OdbcHandle&& o) noexcept : type_(o.type_), h_(std::exchange(o.h_, nullptr)) {}
    OdbcHandle& operator=(OdbcHandle&& o) noexcept {
        if (this != &o) {
            Reset();
            type_ = o.type_;
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ~OdbcHandle() { Reset(); }

    void Reset() {
        if (h_ != SQL_NULL_HANDLE) twrv::db::Odbc().SQLFreeHandle(type_, h_);
        h_ = SQL_NULL_HANDLE;
    }
    SQLHANDLE Get() const { return h_; }
    SQLSMALLINT Type() const { return type_; }
    explicit operator bool() const { return h_ != SQL_NULL_HANDLE; }

private:
    SQLSMALLINT type_ = SQL_HANDLE_ENV;
    SQLHANDLE h_ = SQL_NULL_HANDLE;
};

// Allocates an environment set to ODBC 3 behaviour; empty on failure.
OdbcHandle AllocEnvironment();
// Allocates a child handle (connection of an environment, statement of a
// connection); empty on failure.
OdbcHandle AllocChild(SQLSMALLINT type, const OdbcHandle& parent);

inline bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The diagnostic records of a handle, joined into one text:
//   "SQLSTATE 42S02, native error 1: no such table: x | SQLSTATE ..."
// Every record is read, whole: callers mask secrets and then cut the text
// (CutErrorText), so that a cut can never leave half a password behind.
// firstState and firstNative are the first record's SQLSTATE and native code.
struct Diagnostics {
    std::string text;
    std::string firstState;
    long firstNative = 0;
    bool empty() const { return text.empty(); }
    // True when any record carries this SQLSTATE.
    bool HasState(const char* state) const;
    std::string allStates;  // every SQLSTATE, space-separated
};
Diagnostics ReadDiagnostics(SQLSMALLINT type, SQLHANDLE h);

// Cuts a text at the library's limit, marking the cut with " ...".
std::string CutErrorText(std::string text);

// Replaces every occurrence of secret in text by asterisks (no-op when
// the secret is empty).
std::string MaskSecret(std::string text, const std::string& secret);

}  // namespace twrv::db
