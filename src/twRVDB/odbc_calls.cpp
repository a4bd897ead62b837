/*
 * Binds the driver manager's functions at run time and tells callers whether that worked. Load()
 * does this through platform::BindOnce and keeps the reason for a failure in g_failure. Odbc()
 * uses Load()'s pointer unchecked.
 */
#include "twRVDB/odbc_calls.h"

#include "platform/system_library.h"
#include "twRVLog/twRVLog.h"

namespace twrv::db {
namespace {

std::string g_failure;  // why the library is not there; set once, before any reader

const OdbcCalls* Load() {
    return platform::BindOnce<OdbcCalls>(
        TWRV_ODBC_SONAME,
        [](platform::SystemLibrary& lib, OdbcCalls& c, std::string& why) {
#define TWRV_ODBC_BIND(name) &&lib.Bind(#name, c.name, &why)
            // Expands to true && lib.Bind("SQLAllocHandle", ...) && and so on, so binding stops at
            // the first call that fails.
            return true TWRV_ODBC_CALLS(TWRV_ODBC_BIND);
#undef TWRV_ODBC_BIND
        },
        [](const std::string& why) {
            g_failure = "unixODBC is not available: the system library " TWRV_ODBC_SONAME
                        " could not be loaded (" + why + ")";
            twRVLog_Write(1, 0, nullptr, "twRVDB", "twRVDB_Connect", "ss", g_failure,
                          ". Database alerts and data-source lists fail until it is installed");
        });
}

}  // namespace

bool OdbcAvailable(std::string* why) {
    if (Load()) return true;
    if (why) *why = g_failure;
    return false;
}

const OdbcCalls& Odbc() { return *Load(); }

}  // namespace twrv::db
