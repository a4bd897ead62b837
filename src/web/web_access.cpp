// The client access list: the "AddressN" values of the web access key, read
// once into a cache that mode 1 releases, each entry a plain address prefix.
#include "web/web_access.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "web/web_params.h"
#include "web/web_run_types.h"

namespace twrv::web {
namespace {

struct AccessList {
    std::mutex lock;
    bool loaded = false;
    bool present = false;     // "Address1" exists: the list restricts
    std::string entries;      // all entries, each value after a single space
    std::string lastFailure;  // the read failure logged last ("" none)
};

// What separates the entries of the access list.
constexpr const char* kAccessSeparators = " ,\r\n\t";

std::mutex g_accessSlotLock;
std::shared_ptr<AccessList> g_access;

// Reads the access list into the cache. Only a missing "Address1" makes the
// list empty (every client admitted); a value that cannot be read (another
// type, too long, a store that cannot be read) refuses every client and is
// logged, and the next check reads again. False when refused.
bool LoadAccessList(AccessList& list) {
    constexpr const char* fn = "CheckWebAccessFromClient";
    try {
        std::string entries;
        int n = 1;
        for (;; ++n) {
            const std::string name = "Address" + std::to_string(n);
            std::string value;
            const int rc = twRVREG_ReadText(kWebAccessKey, name.c_str(), value, 1u << 16, nullptr);
            if (rc == kRegNotFound) break;
            if (rc != kRegOk) {
                const std::string failure = name + " " + std::to_string(rc);
                if (failure != list.lastFailure)
                    twRVLog_Write(1, 0, nullptr, kWebModule, fn, "sssis",
                                  "The web access list cannot be read: the value ", name,
                                  " gives error ", rc, ". Access is denied to every client");
                list.lastFailure = failure;
                return false;
            }
            if (n > 1) entries += ' ';
            entries += value;
        }
        list.present = n > 1;
        if (list.present && entries.find_first_not_of(kAccessSeparators) == std::string::npos)
            twRVLog_Write(2, 0, nullptr, kWebModule, fn, "s",
                          "The web access list holds no address. Access is denied to every "
                          "client");
        list.entries = std::move(entries);
        list.lastFailure.clear();
        list.loaded = true;
        return true;
    } catch (const std::bad_alloc&) {
        twRVLog_Write(1, 0, nullptr, kWebModule, fn, "s",
                      "Insufficient memory available whilst reading IP address buffer. Access "
                      "is denied");
        return false;
    }
}

}  // namespace

int CheckWebAccessFromClient(int mode, const char* clientAddress) {
    if (mode == 1) {
        std::lock_guard<std::mutex> guard(g_accessSlotLock);
        g_access.reset();
        return 0;
    }
    std::shared_ptr<AccessList> list;
    {
        std::lock_guard<std::mutex> guard(g_accessSlotLock);
        if (!g_access) g_access = std::make_shared<AccessList>();
        list = g_access;
    }
    std::lock_guard<std::mutex> guard(list->lock);
    if (!list->loaded && !LoadAccessList(*list)) return 0;
    if (!list->present) return 1;
    const std::string_view address = clientAddress ? clientAddress : "";
    const std::string_view all = list->entries;
    size_t pos = 0;
    while (pos < all.size()) {
        const size_t end = all.find_first_of(kAccessSeparators, pos);
        const std::string_view entry =
            all.substr(pos, (end == std::string_view::npos ? all.size() : end) - pos);
        if (!entry.empty() && StartsWithNoCase(address, entry)) return 1;
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return 0;
}

}  // namespace twrv::web
