#include "twRVDB/odbc_calls.h"

#include <optional>

#include "platform/system_library.h"
#include "twRVLog/twRVLog.h"

namespace twrv::db {
namespace {

struct Loaded {
    OdbcCalls calls;
    std::string failure;  // empty when loaded
};

const Loaded& Load() {
    static const Loaded loaded = [] {
        static platform::SystemLibrary lib(TWRV_ODBC_SONAME);
        Loaded l;
        std::string why;
#define TWRV_ODBC_BIND(name) &&lib.Bind(#name, l.calls.name, &why)
        if (true TWRV_ODBC_CALLS(TWRV_ODBC_BIND)) return l;
#undef TWRV_ODBC_BIND
        l.failure = "unixODBC is not available: the system library " TWRV_ODBC_SONAME
                    " could not be loaded (" + why + ")";
        twRVLog_Write(1, 0, nullptr, "twRVDB", "twRVDB_Connect", "ss", l.failure,
                      ". Database alerts and data-source lists fail until it is installed");
        return l;
    }();
    return loaded;
}

}  // namespace

bool OdbcAvailable(std::string* why) {
    const Loaded& l = Load();
    if (l.failure.empty()) return true;
    if (why) *why = l.failure;
    return false;
}

const OdbcCalls& Odbc() { return Load().calls; }

}  // namespace twrv::db
