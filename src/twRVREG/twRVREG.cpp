// twRVREG: the settings store operations both programs call; see twRVREG.h
// and docs/settings-store.md.
//
// Every operation is a lookup in a snapshot (reads) or a short list of
// changes applied under the store's lock (writes), on the local file or, once
// twRVREG_SetRemoteRoot named a host, on that host's store. Types: a flag and
// a number are dword values, a text a string value; a read of a value of
// another type gives kRegInvalidData and leaves the output alone.
#include "twRVREG/twRVREG.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/paths.h"
#include "twRVREG/reg_file.h"
#include "twRVREG/reg_remote.h"
#include "twRVREG/reg_store.h"

extern char** environ;

using twrv::reg::ApplyResult;
using twrv::reg::Key;
using twrv::reg::Op;
using twrv::reg::Store;
using twrv::reg::Value;

namespace {

// ---- Where the operations go ---------------------------------------------------

struct RemoteState {
    std::mutex mutex;
    std::shared_ptr<twrv::reg::RemoteStore> store;
    // The names handed out by twRVREG_CurrentRoot stay valid for the whole
    // run, even after the store is pointed elsewhere.
    std::vector<std::unique_ptr<std::string>> names;
    std::atomic<const char*> current{nullptr};
};

RemoteState& Remote() {
    static RemoteState state;
    return state;
}

std::shared_ptr<twrv::reg::RemoteStore> ActiveRemote() {
    RemoteState& r = Remote();
    if (r.current.load(std::memory_order_acquire) == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.store;
}

}  // namespace

std::shared_ptr<twrv::reg::RemoteStore> twrv::reg::CurrentRemoteStore() { return ActiveRemote(); }

namespace {

// The store file's path follows TWRV_REGISTRY and TWRV_ROOT, read on every
// call; each thread keeps the path it built last while both are unchanged,
// which costs two getenv calls instead of building the path each time.
const std::string& StorePath() {
    struct Memo {
        bool valid = false;
        bool hasRegistry = false, hasRoot = false;
        std::string registry, root, path;
    };
    thread_local Memo memo;
    // One pass over the environment for both names (getenv would make two).
    const char* registry = nullptr;
    const char* root = nullptr;
    for (char** e = environ; e && *e; ++e) {
        const char* v = *e;
        if (v[0] != 'T' || std::strncmp(v, "TWRV_R", 6) != 0) continue;
        if (std::strncmp(v + 6, "OOT=", 4) == 0) {
            root = v + 10;
        } else if (std::strncmp(v + 6, "EGISTRY=", 8) == 0) {
            registry = v + 14;
        }
    }
    auto same = [](bool had, const std::string& was, const char* now) {
        return now ? (had && was == now) : !had;
    };
    if (!memo.valid || !same(memo.hasRegistry, memo.registry, registry) ||
        !same(memo.hasRoot, memo.root, root)) {
        memo.hasRegistry = registry != nullptr;
        memo.registry = registry ? registry : "";
        memo.hasRoot = root != nullptr;
        memo.root = root ? root : "";
        memo.path = twrv::platform::RegistryFilePath();
        memo.valid = true;
    }
    return memo.path;
}

int Snapshot(std::shared_ptr<const Store>& out) {
    if (auto remote = ActiveRemote()) return remote->Snapshot(out);
    return twrv::reg::ProcessFileStore().Snapshot(StorePath(), out);
}

ApplyResult Apply(const std::vector<Op>& ops) {
    if (auto remote = ActiveRemote()) return remote->Apply(ops);
    return twrv::reg::ProcessFileStore().Apply(StorePath(), ops);
}

// ---- Argument checks and lookups ------------------------------------------------

int KeyPathArg(const char* keyPath, std::string& out) {
    if (!keyPath || !twrv::reg::NormalizeKeyPath(keyPath, out)) return kRegInvalidParameter;
    return kRegOk;
}

// A key that can hold values: not the root.
int ValueKeyArg(const char* keyPath, const char* valueName, std::string& out) {
    if (const int rc = KeyPathArg(keyPath, out); rc != kRegOk) return rc;
    if (out.empty() || !valueName || !twrv::reg::ValidValueName(valueName))
        return kRegInvalidParameter;
    return kRegOk;
}

// Finds a value; holder keeps the snapshot it lives in alive.
int Lookup(const char* keyPath, const char* valueName, std::shared_ptr<const Store>& holder,
           const Value*& value) {
    std::string_view path;
    if (!keyPath || !valueName || !twrv::reg::NormalizeKeyPath(keyPath, path) || path.empty() ||
        !twrv::reg::ValidValueName(valueName))
        return kRegInvalidParameter;
    if (const int rc = Snapshot(holder); rc != kRegOk) return rc;
    const Key* key = holder->FindKey(path);
    if (!key) return kRegNotFound;
    value = key->Find(valueName);
    return value ? kRegOk : kRegNotFound;
}

int ReadDword(const char* keyPath, const char* valueName, int32_t& out) {
    std::shared_ptr<const Store> holder;
    const Value* v = nullptr;
    if (const int rc = Lookup(keyPath, valueName, holder, v); rc != kRegOk) return rc;
    if (v->type != twrv::reg::kTypeDword) return kRegInvalidData;
    out = static_cast<int32_t>(v->AsDword());
    return kRegOk;
}

int WriteValue(const char* keyPath, Value v) {
    std::string path;
    if (const int rc = ValueKeyArg(keyPath, v.name.c_str(), path); rc != kRegOk) return rc;
    Op op;
    op.kind = Op::kSetValue;
    op.key = std::move(path);
    op.value = std::move(v);
    return Apply({op}).rc;
}

int WriteDword(const char* keyPath, const char* valueName, long long n) {
    if (!valueName) return kRegInvalidParameter;
    // A number is 32 bits; the unsigned half is kept for masks written as
    // unsigned values, and reads give the signed 32-bit value back.
    if (n < INT32_MIN || n > static_cast<long long>(UINT32_MAX)) return kRegInvalidParameter;
    return WriteValue(keyPath, Value::Dword(valueName, static_cast<uint32_t>(n)));
}

// ---- Open keys -------------------------------------------------------------------

struct OpenKeyEntry {
    std::string path;
    int mode = kRegRead;
};

struct HandleTable {
    std::mutex mutex;
    std::map<int, OpenKeyEntry> open;
    int next = 1;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

bool FindHandle(RegKeyHandle handle, OpenKeyEntry& entry) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.open.find(handle);
    if (it == t.open.end()) return false;
    entry = it->second;
    return true;
}

}  // namespace

// ---- Operations by key path --------------------------------------------------------

int twRVREG_ReadFlag(const char* keyPath, const char* valueName, int* flag, const int* def) {
    if (!flag) return kRegInvalidParameter;
    int32_t v = 0;
    const int rc = ReadDword(keyPath, valueName, v);
    if (rc == kRegOk) {
        *flag = v;
    } else if (def) {
        *flag = *def;
    }
    return rc;
}

int twRVREG_ReadNumber(const char* keyPath, const char* valueName, long* number, const long* def) {
    if (!number) return kRegInvalidParameter;
    int32_t v = 0;
    const int rc = ReadDword(keyPath, valueName, v);
    if (rc == kRegOk) {
        *number = v;
    } else if (def) {
        *number = *def;
    }
    return rc;
}

int twRVREG_ReadText(const char* keyPath, const char* valueName, std::string& text,
                     size_t bufferSize, const char* def) {
    std::shared_ptr<const Store> holder;
    const Value* v = nullptr;
    int rc = Lookup(keyPath, valueName, holder, v);
    if (rc == kRegOk) {
        if (v->type != twrv::reg::kTypeSz && v->type != twrv::reg::kTypeExpandSz) {
            rc = kRegInvalidData;
        } else if (v->data.size() >= bufferSize) {
            rc = kRegMoreData;
        } else {
            text = v->data;
            return kRegOk;
        }
    }
    if (def) {
        // The default goes into the same buffer: cut to what it holds.
        const std::string d(def);
        text = bufferSize == 0 ? std::string() : d.substr(0, bufferSize - 1);
    }
    return rc;
}

int twRVREG_ReadBinary(const char* keyPath, const char* valueName, std::vector<uint8_t>& data) {
    std::shared_ptr<const Store> holder;
    const Value* v = nullptr;
    if (const int rc = Lookup(keyPath, valueName, holder, v); rc != kRegOk) return rc;
    if (v->type != twrv::reg::kTypeBinary) return kRegInvalidData;
    data.assign(v->data.begin(), v->data.end());
    return kRegOk;
}

int twRVREG_ReadMultiString(const char* keyPath, const char* valueName,
                            std::vector<std::string>& strings) {
    std::shared_ptr<const Store> holder;
    const Value* v = nullptr;
    if (const int rc = Lookup(keyPath, valueName, holder, v); rc != kRegOk) return rc;
    return v->AsMulti(strings) ? kRegOk : kRegInvalidData;
}

int twRVREG_WriteFlag(const char* keyPath, const char* valueName, int flag) {
    return WriteDword(keyPath, valueName, flag);
}

int twRVREG_WriteNumber(const char* keyPath, const char* valueName, long number) {
    return WriteDword(keyPath, valueName, number);
}

int twRVREG_WriteText(const char* keyPath, const char* valueName, const char* text) {
    if (!valueName || !text) return kRegInvalidParameter;
    return WriteValue(keyPath, Value::Text(valueName, text));
}

int twRVREG_WriteBinary(const char* keyPath, const char* valueName,
                        const std::vector<uint8_t>& data) {
    if (!valueName) return kRegInvalidParameter;
    return WriteValue(keyPath, Value::Binary(valueName, std::string(data.begin(), data.end())));
}

int twRVREG_WriteMultiString(const char* keyPath, const char* valueName,
                             const std::vector<std::string>& strings) {
    if (!valueName) return kRegInvalidParameter;
    for (const auto& s : strings)
        if (s.find('\0') != std::string::npos) return kRegInvalidParameter;
    return WriteValue(keyPath, Value::Multi(valueName, strings));
}

int twRVREG_EnumValues(const char* keyPath, std::vector<std::string>& names) {
    std::string path;
    if (const int rc = KeyPathArg(keyPath, path); rc != kRegOk) return rc;
    std::shared_ptr<const Store> holder;
    if (const int rc = Snapshot(holder); rc != kRegOk) return rc;
    if (path.empty()) {
        names.clear();
        return kRegOk;
    }
    const Key* key = holder->FindKey(path);
    if (!key) return kRegNotFound;
    names.clear();
    for (const Value& v : key->Values()) names.push_back(v.name);
    return kRegOk;
}

int twRVREG_EnumSubKeys(const char* keyPath, std::vector<std::string>& names) {
    std::string path;
    if (const int rc = KeyPathArg(keyPath, path); rc != kRegOk) return rc;
    std::shared_ptr<const Store> holder;
    if (const int rc = Snapshot(holder); rc != kRegOk) return rc;
    if (!path.empty() && !holder->FindKey(path)) return kRegNotFound;
    names = holder->SubKeyNames(path);
    return kRegOk;
}

const char* twRVREG_CurrentRoot() { return Remote().current.load(std::memory_order_acquire); }

int twRVREG_SetRemoteRoot(const char* host) {
    RemoteState& r = Remote();
    if (!host || !*host) {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.store.reset();
        r.current.store(nullptr, std::memory_order_release);
        return kRegOk;
    }
    std::string cleaned;
    if (!twrv::reg::CleanRemoteHost(host, cleaned)) return kRegInvalidParameter;
    auto store = std::make_shared<twrv::reg::RemoteStore>(cleaned);
    if (const int rc = store->Connect(); rc != kRegOk) return rc;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.names.push_back(std::make_unique<std::string>(cleaned));
    r.store = std::move(store);
    r.current.store(r.names.back()->c_str(), std::memory_order_release);
    return kRegOk;
}

// ---- Operations by open key ------------------------------------------------------

int twRVREG_CreateKey(const char* keyPath) {
    std::string path;
    if (KeyPathArg(keyPath, path) != kRegOk) return 0;
    if (path.empty()) return 1;  // the root is always there
    Op op;
    op.kind = Op::kEnsureKey;
    op.key = path;
    return Apply({op}).rc == kRegOk ? 1 : 0;
}

int twRVREG_OpenKey(const char* keyPath, int mode, RegKeyHandle* handle) {
    std::string path;
    if (!handle || (mode != kRegRead && mode != kRegWrite)) return kRegInvalidParameter;
    if (const int rc = KeyPathArg(keyPath, path); rc != kRegOk) return rc;
    if (mode == kRegWrite) {
        if (!path.empty()) {
            Op op;
            op.kind = Op::kEnsureKey;
            op.key = path;
            if (const int rc = Apply({op}).rc; rc != kRegOk) return rc;
        }
    } else {
        std::shared_ptr<const Store> holder;
        if (const int rc = Snapshot(holder); rc != kRegOk) return rc;
        if (!path.empty() && !holder->FindKey(path)) return kRegNotFound;
    }
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    while (t.open.count(t.next) || t.next <= 0) t.next = t.next <= 0 ? 1 : t.next + 1;
    *handle = t.next++;
    t.open[*handle] = OpenKeyEntry{path, mode};
    return kRegOk;
}

void twRVREG_CloseKey(RegKeyHandle handle) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.open.erase(handle);
}

int twRVREG_KeyReadFlag(RegKeyHandle handle, const char* valueName, int* flag) {
    OpenKeyEntry e;
    if (!FindHandle(handle, e)) return kRegInvalidHandle;
    return twRVREG_ReadFlag(e.path.c_str(), valueName, flag, nullptr);
}

int twRVREG_KeyReadNumber(RegKeyHandle handle, const char* valueName, long* number) {
    OpenKeyEntry e;
    if (!FindHandle(handle, e)) return kRegInvalidHandle;
    return twRVREG_ReadNumber(e.path.c_str(), valueName, number, nullptr);
}

int twRVREG_KeyReadText(RegKeyHandle handle, const char* valueName, std::string& text,
                        size_t bufferSize) {
    OpenKeyEntry e;
    if (!FindHandle(handle, e)) return kRegInvalidHandle;
    return twRVREG_ReadText(e.path.c_str(), valueName, text, bufferSize, nullptr);
}

namespace {
int WritableHandle(RegKeyHandle handle, OpenKeyEntry& e) {
    if (!FindHandle(handle, e)) return kRegInvalidHandle;
    return e.mode == kRegWrite ? kRegOk : kRegAccessDenied;
}
}  // namespace

int twRVREG_KeyWriteFlag(RegKeyHandle handle, const char* valueName, int flag) {
    OpenKeyEntry e;
    if (const int rc = WritableHandle(handle, e); rc != kRegOk) return rc;
    return twRVREG_WriteFlag(e.path.c_str(), valueName, flag);
}

int twRVREG_KeyWriteNumber(RegKeyHandle handle, const char* valueName, long number) {
    OpenKeyEntry e;
    if (const int rc = WritableHandle(handle, e); rc != kRegOk) return rc;
    return twRVREG_WriteNumber(e.path.c_str(), valueName, number);
}

int twRVREG_KeyWriteText(RegKeyHandle handle, const char* valueName, const char* text) {
    OpenKeyEntry e;
    if (const int rc = WritableHandle(handle, e); rc != kRegOk) return rc;
    return twRVREG_WriteText(e.path.c_str(), valueName, text);
}

int twRVREG_DeleteValue(RegKeyHandle handle, const char* valueName) {
    OpenKeyEntry e;
    // Any failure counts as "nothing deleted": the callers' loops that clear
    // numbered values stop at the first 0.
    if (WritableHandle(handle, e) != kRegOk || e.path.empty() || !valueName) return 0;
    Op op;
    op.kind = Op::kDeleteValue;
    op.key = e.path;
    op.value.name = valueName;
    const ApplyResult r = Apply({op});
    return (r.rc == kRegOk && !r.effects.empty() && r.effects[0]) ? 1 : 0;
}

int twRVREG_DeleteSubKey(const char* parentPath, const char* subKeyName, int /*reserved*/) {
    std::string parent, sub;
    if (KeyPathArg(parentPath, parent) != kRegOk || KeyPathArg(subKeyName, sub) != kRegOk ||
        sub.empty())
        return kRegInvalidParameter;
    Op op;
    op.kind = Op::kDeleteKey;
    op.key = parent.empty() ? sub : parent + "\\" + sub;
    const ApplyResult r = Apply({op});
    if (r.rc != kRegOk) return r.rc;
    return (!r.effects.empty() && r.effects[0]) ? kRegOk : kRegNotFound;
}
