// The driver manager's calls, from unixODBC's libodbc opened by its soname
// on the first connection or listing (platform/system_library.h): an idle
// monitor that has written no alert to a database does not map it.
// Internal to twRVDB.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace twrv::db {

#define TWRV_ODBC_CALLS(X)                                                                  \
    X(SQLAllocHandle) X(SQLBindParameter) X(SQLCancel) X(SQLConnect) X(SQLDataSources)      \
    X(SQLDescribeCol) X(SQLDisconnect) X(SQLDriverConnect) X(SQLDrivers) X(SQLEndTran)      \
    X(SQLExecDirect) X(SQLExecute) X(SQLFetch) X(SQLFreeHandle) X(SQLGetConnectAttr)        \
    X(SQLGetData) X(SQLGetDiagRec) X(SQLGetInfo) X(SQLNumParams) X(SQLNumResultCols)        \
    X(SQLPrepare) X(SQLRowCount) X(SQLSetConnectAttr) X(SQLSetEnvAttr) X(SQLSetStmtAttr)

struct OdbcCalls {
#define TWRV_ODBC_MEMBER(name) decltype(&::name) name = nullptr;
    TWRV_ODBC_CALLS(TWRV_ODBC_MEMBER)
#undef TWRV_ODBC_MEMBER
};

// Loads the library on the first call; false with the reason for the
// caller's error text when it cannot be (also logged, once per process).
bool OdbcAvailable(std::string* why);

// The calls; only after OdbcAvailable answered true (every handle comes
// from an environment, which is allocated only then).
const OdbcCalls& Odbc();

}  // namespace twrv::db
