// The settings store's content in memory, and its text form.
//
// A Store is the parsed registry file: keys in file order, each with its
// values in stored order. Key paths are relative to HKEY_LOCAL_MACHINE
// ("Software\\Korvel\\..."); paths and value names are looked up without
// regard to ASCII case and keep the case they were created with. Every
// change is expressed as an Op, so that the same list can be applied to a
// local file, replayed on a remote machine, or read from an import file.
//
// The text form is the registry export format (docs/settings-store.md): a
// "REGEDIT4" or "Windows Registry Editor Version 5.00" first line, sections
// "[HKEY_LOCAL_MACHINE\path]", value lines "name"=data. Nothing here touches
// the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace twrv::reg {

// ASCII case folding for names (the store's text is single-byte).
std::string Fold(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);

// Hash and equality without regard to case, usable with string_view keys
// so lookups allocate nothing.
struct FoldHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept;
};
struct FoldEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return EqualNoCase(a, b);
    }
};
using FoldIndex = std::unordered_map<std::string, size_t, FoldHash, FoldEqual>;

// Registry value types (the platform's numbers, as they appear in hex(N)).
inline constexpr uint32_t kTypeSz = 1;
inline constexpr uint32_t kTypeExpandSz = 2;
inline constexpr uint32_t kTypeBinary = 3;
inline constexpr uint32_t kTypeDword = 4;
inline constexpr uint32_t kTypeMultiSz = 7;

inline constexpr const char* kRootName = "HKEY_LOCAL_MACHINE";

// One value. data holds: the text (no terminator) for kTypeSz and
// kTypeExpandSz; 4 bytes little-endian for kTypeDword; the raw bytes for
// every other type (a multi-string: each string followed by a NUL, then a
// final NUL).
struct Value {
    std::string name;  // "" is the key's default value, written "@"
    uint32_t type = kTypeSz;
    std::string data;

    static Value Text(std::string name, std::string text);
    static Value Dword(std::string name, uint32_t v);
    static Value Binary(std::string name, std::string bytes);
    static Value Multi(std::string name, const std::vector<std::string>& strings);

    uint32_t AsDword() const;  // only meaningful for kTypeDword
    // Splits a multi-string; false when the data is not one.
    bool AsMulti(std::vector<std::string>& out) const;
};

class Key {
public:
    std::string path;  // as created, without the root

    const std::vector<Value>& Values() const { return values_; }
    const Value* Find(std::string_view name) const;
    // Sets or replaces a value (an existing value keeps its name's case);
    // true when the stored value changed.
    bool Set(const Value& v);
    bool Erase(std::string_view name);

private:
    void Reindex();
    std::vector<Value> values_;
    FoldIndex index_;  // name -> position; empty (values scanned) while they are few
};

// One change. DeleteKey removes the key and everything below it.
struct Op {
    enum Kind { kEnsureKey, kSetValue, kDeleteValue, kDeleteKey } kind = kEnsureKey;
    std::string key;
    Value value;  // kSetValue: the value; kDeleteValue: only its name
};

class Store {
public:
    const Key* FindKey(std::string_view path) const;
    // Finds or creates the key and its missing parents (a new key is placed
    // after its parent's last descendant, so the file stays grouped).
    Key& EnsureKey(std::string_view path);
    // Removes the key and its descendants; false when there was none.
    bool EraseTree(std::string_view path);
    // Names of the direct sub-keys, in stored order, in their stored case.
    std::vector<std::string> SubKeyNames(std::string_view path) const;
    const std::vector<Key>& Keys() const { return keys_; }
    size_t ValueCount() const;

    // Applies one change; true when the store changed (for the deletions:
    // when there was something to delete).
    bool Apply(const Op& op);

private:
    void Reindex();
    std::vector<Key> keys_;
    FoldIndex index_;  // path -> position
};

// Cleans a key path given relative to the root: strips leading and trailing
// "\", rejects empty components and control characters. An empty result is
// the root itself, which holds no values. Returns false when invalid.
bool NormalizeKeyPath(std::string_view in, std::string& out);
bool NormalizeKeyPath(std::string_view in, std::string_view& out);  // without a copy
// Accepts a path with or without a leading "HKEY_LOCAL_MACHINE\" or "HKLM\"
// (the tool's KEY argument).
bool NormalizeToolKeyPath(std::string_view in, std::string& out);
// A value name may hold any byte but a control character.
bool ValidValueName(std::string_view name);

struct ParseError {
    int line = 0;
    std::string what;
};

// Parses the text of a registry file into a list of changes. Deletions
// ("[-key]", "name"=-) are accepted only when allowDeletions is set (import
// files); the store file itself never holds them. Never throws; any input
// either parses or yields the first error with its line number.
bool ParseRegText(std::string_view text, bool allowDeletions, std::vector<Op>& ops,
                  ParseError& err);
// Parses a store file's text into a store.
bool ParseStore(std::string_view text, Store& store, ParseError& err);

// The whole store as REGEDIT4 text.
std::string SerializeStore(const Store& store);
// The key and its descendants as REGEDIT4 text; "" path is the whole store.
std::string SerializeTree(const Store& store, std::string_view path);
// A list of changes as an import file (deletions written "[-key]", "n"=-).
std::string SerializeOps(const std::vector<Op>& ops);
// One value line ("name"=data) without the newline.
std::string FormatValueLine(const Value& v);

}  // namespace twrv::reg
