// The settings store's content in memory and its registry-file text form;
// see reg_store.h and docs/settings-store.md.
#include "twRVREG/reg_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace twrv::reg {

namespace {

constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
// Hex lists are wrapped the way the platform's editor wraps them.
constexpr size_t kHexLineWidth = 76;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHexNumber(std::string_view s, size_t maxDigits, uint32_t& out) {
    if (s.empty() || s.size() > maxDigits) return false;
    uint32_t v = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

bool HasControlChar(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string Quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Reads a quoted string at the start of s; rest receives what follows it.
bool Unquote(std::string_view s, std::string& out, std::string_view& rest) {
    if (s.empty() || s.front() != '"') return false;
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            rest = s.substr(i + 1);
            return true;
        }
        if (c == '\\' && i + 1 < s.size()) {
            const char n = s[i + 1];
            if (n == '\\' || n == '"') {
                out += n;
                ++i;
                continue;
            }
            // An unknown escape keeps its backslash: a hand-written
            // "C:\temp" means what it says.
        }
        out += c;
    }
    return false;
}

std::string HexList(std::string_view prefix, std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out(prefix);
    size_t lineLen = out.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
        lineLen += 2;
        if (i + 1 < bytes.size()) {
            out += ',';
            ++lineLen;
            if (lineLen >= kHexLineWidth) {
                out += "\\\n  ";
                lineLen = 2;
            }
        }
    }
    return out;
}

std::string TypeTag(uint32_t type) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", type);
    return buf;
}

// UTF-16LE text of a version-5 file's string values, to single-byte text;
// characters above 0xFF become '?'.
std::string FromUtf16(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) |
                           (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8);
        out += v <= 0xFF ? static_cast<char>(v) : '?';
    }
    return out;
}

// A whole file saved as UTF-16LE with its byte-order mark, as the platform's
// editor saves version-5 exports.
std::string Utf16FileToBytes(std::string_view text) { return FromUtf16(text.substr(2)); }

class Parser {
public:
    Parser(std::string_view text, bool allowDeletions, std::vector<Op>& ops, ParseError& err)
        : allowDeletions_(allowDeletions), ops_(ops), err_(err) {
        size_t pos = 0;
        while (pos <= text.size()) {
            const size_t nl = text.find('\n', pos);
            if (nl == std::string_view::npos) {
                lines_.push_back(text.substr(pos));
                break;
            }
            lines_.push_back(text.substr(pos, nl - pos));
            pos = nl + 1;
        }
    }

    bool Run() {
        size_t i = 0;
        while (i < lines_.size() && Trim(lines_[i]).empty()) ++i;
        if (i == lines_.size()) return true;  // an empty file is an empty store
        const std::string_view header = Trim(lines_[i]);
        if (header == kHeader5) {
            version5_ = true;
        } else if (header != kHeader4) {
            return Fail(i, "the first line must be \"REGEDIT4\" or \"" + std::string(kHeader5) +
                               "\"");
        }
        for (++i; i < lines_.size(); ++i) {
            const std::string_view line = Trim(lines_[i]);
            if (line.empty() || line.front() == ';') continue;
            if (line.front() == '[') {
                if (!Section(i, line)) return false;
            } else if (!ValueLine(i, line)) {
                return false;
            }
        }
        return true;
    }

private:
    bool Fail(size_t index, std::string what) {
        err_.line = static_cast<int>(index + 1);
        err_.what = std::move(what);
        return false;
    }

    bool Section(size_t i, std::string_view line) {
        if (line.back() != ']') return Fail(i, "a key line must end with \"]\"");
        std::string_view name = line.substr(1, line.size() - 2);
        bool remove = false;
        if (!name.empty() && name.front() == '-') {
            if (!allowDeletions_) return Fail(i, "a key deletion (\"[-...]\") is not allowed here");
            remove = true;
            name.remove_prefix(1);
        }
        if (!StartsWithNoCase(name, kRootName) ||
            (name.size() > std::string_view(kRootName).size() &&
             name[std::string_view(kRootName).size()] != '\\'))
            return Fail(i, "the key \"" + std::string(name) + "\" is not under " + kRootName);
        std::string path;
        if (!NormalizeKeyPath(name.substr(std::string_view(kRootName).size()), path))
            return Fail(i, "the key name \"" + std::string(name) + "\" is not valid");
        if (path.empty()) {
            if (remove) return Fail(i, std::string("the root ") + kRootName + " cannot be deleted");
            current_.clear();
            inSection_ = true;
            atRoot_ = true;
            return true;
        }
        Op op;
        op.kind = remove ? Op::kDeleteKey : Op::kEnsureKey;
        op.key = path;
        ops_.push_back(std::move(op));
        // Values may not follow a deletion: they would have no key.
        inSection_ = !remove;
        atRoot_ = false;
        current_ = path;
        return true;
    }

    bool ValueLine(size_t& i, std::string_view line) {
        if (!inSection_)
            return Fail(i, "a value line must follow a key line (\"[" + std::string(kRootName) +
                               "\\...]\")");
        if (atRoot_) return Fail(i, std::string("values cannot be stored in the root ") + kRootName);
        Value v;
        std::string_view rest;
        if (line.front() == '@') {
            rest = line.substr(1);
        } else if (!Unquote(line, v.name, rest)) {
            return Fail(i, "expected a key line (\"[...]\") or a value line (\"name\"=data)");
        }
        if (HasControlChar(v.name)) return Fail(i, "a value name holds a control character");
        rest = Trim(rest);
        if (rest.empty() || rest.front() != '=')
            return Fail(i, "expected \"=\" after the value name");
        rest = Trim(rest.substr(1));

        Op op;
        op.key = current_;
        op.kind = Op::kSetValue;
        if (rest == "-") {
            if (!allowDeletions_) return Fail(i, "a value deletion (\"=-\") is not allowed here");
            op.kind = Op::kDeleteValue;
        } else if (!rest.empty() && rest.front() == '"') {
            std::string text;
            std::string_view after;
            if (!Unquote(rest, text, after)) return Fail(i, "the text value has no closing quote");
            if (!Trim(after).empty()) return Fail(i, "unexpected characters after the text value");
            // A text ends at its first NUL wherever it is read, so one inside
            // the quotes could not be written back: refused, not cut.
            if (text.find('\0') != std::string::npos)
                return Fail(i, "the text value holds a NUL character");
            v.type = kTypeSz;
            v.data = std::move(text);
        } else if (StartsWithNoCase(rest, "dword:")) {
            uint32_t n = 0;
            if (!ParseHexNumber(Trim(rest.substr(6)), 8, n))
                return Fail(i, "a dword value must be 1 to 8 hex digits");
            v = Value::Dword(std::move(v.name), n);
        } else if (StartsWithNoCase(rest, "hex")) {
            if (!HexValue(i, rest.substr(3), v)) return false;
        } else {
            return Fail(i, "unknown value data (expected \"text\", dword:, hex: or hex(N):)");
        }
        op.value = std::move(v);
        ops_.push_back(std::move(op));
        return true;
    }

    // rest follows "hex": either ":" or "(N):", then the byte list, which
    // may continue over lines ending in "\". i moves to the list's last line.
    bool HexValue(size_t& i, std::string_view rest, Value& v) {
        const size_t first = i;
        uint32_t type = kTypeBinary;
        if (!rest.empty() && rest.front() == '(') {
            const size_t close = rest.find(')');
            if (close == std::string_view::npos || !ParseHexNumber(rest.substr(1, close - 1), 8, type))
                return Fail(i, "hex(N): needs a hex type number");
            rest = rest.substr(close + 1);
        }
        if (rest.empty() || rest.front() != ':') return Fail(i, "expected \":\" after hex");
        std::string list(Trim(rest.substr(1)));
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            if (++i >= lines_.size() || Trim(lines_[i]).empty())
                return Fail(first, "the hex list continues (\"\\\") onto an empty line or "
                                   "past the end of the file");
            list += Trim(lines_[i]);
        }
        std::string bytes;
        size_t pos = 0;
        while (pos < list.size()) {
            size_t comma = list.find(',', pos);
            if (comma == std::string::npos) comma = list.size();
            const std::string_view tok = Trim(std::string_view(list).substr(pos, comma - pos));
            const bool last = comma >= list.size() - 1;
            uint32_t b = 0;
            if (tok.empty() && last) break;  // a trailing comma
            if (!ParseHexNumber(tok, 2, b))
                return Fail(first, "\"" + std::string(tok) + "\" in a hex list is not a hex byte");
            bytes += static_cast<char>(b);
            pos = comma + 1;
        }
        const bool wide = version5_ && (type == kTypeSz || type == kTypeExpandSz || type == kTypeMultiSz);
        if (wide) bytes = FromUtf16(bytes);
        if (type == kTypeSz || type == kTypeExpandSz) {
            // Text: up to the first terminator.
            const size_t nul = bytes.find('\0');
            if (nul != std::string::npos) bytes.resize(nul);
        }
        if (type == kTypeDword && bytes.size() == 4) {
            v.type = kTypeDword;
        } else {
            v.type = type;
        }
        v.data = std::move(bytes);
        return true;
    }

    bool allowDeletions_;
    std::vector<Op>& ops_;
    ParseError& err_;
    std::vector<std::string_view> lines_;
    bool version5_ = false;
    bool inSection_ = false;
    bool atRoot_ = false;
    std::string current_;
};

void AppendSection(std::string& out, const Key& k) {
    out += '[';
    out += kRootName;
    out += '\\';
    out += k.path;
    out += "]\n";
    for (const Value& v : k.Values()) {
        out += FormatValueLine(v);
        out += '\n';
    }
    out += '\n';
}

bool IsInTree(const std::string& folded, const std::string& foldedRoot) {
    if (foldedRoot.empty()) return true;
    return folded == foldedRoot ||
           (folded.size() > foldedRoot.size() && folded.compare(0, foldedRoot.size(), foldedRoot) == 0 &&
            folded[foldedRoot.size()] == '\\');
}

}  // namespace

// ---- Names -------------------------------------------------------------------

std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = FoldChar(c);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a == b) return true;  // the usual case, and a fast compare
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldChar(a[i]) != FoldChar(b[i])) return false;
    return true;
}

size_t FoldHash::operator()(std::string_view s) const noexcept {
    // Eight bytes at a time with the ASCII case bit set: letters hash alike
    // in either case; the few other bytes this merges ('@' and '`', ...)
    // only share a bucket, the comparison still tells them apart.
    constexpr uint64_t kCaseBits = 0x2020202020202020ull;
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ (w | kCaseBits)) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    for (size_t k = 0; i + k < s.size(); ++k)
        tail |= static_cast<uint64_t>(static_cast<unsigned char>(s[i + k]) | 0x20) << (8 * k);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return static_cast<size_t>(h ^ (h >> 29));
}

bool NormalizeKeyPath(std::string_view in, std::string_view& out) {
    while (!in.empty() && in.front() == '\\') in.remove_prefix(1);
    while (!in.empty() && in.back() == '\\') in.remove_suffix(1);
    if (HasControlChar(in) || in.find("\\\\") != std::string_view::npos) return false;
    out = in;
    return true;
}

bool NormalizeKeyPath(std::string_view in, std::string& out) {
    std::string_view v;
    if (!NormalizeKeyPath(in, v)) return false;
    out.assign(v);
    return true;
}

bool NormalizeToolKeyPath(std::string_view in, std::string& out) {
    for (std::string_view root : {std::string_view(kRootName), std::string_view("HKLM")}) {
        if (StartsWithNoCase(in, root) && (in.size() == root.size() || in[root.size()] == '\\')) {
            in.remove_prefix(root.size());
            break;
        }
    }
    return NormalizeKeyPath(in, out);
}

bool ValidValueName(std::string_view name) { return !HasControlChar(name); }

// ---- Values ------------------------------------------------------------------

Value Value::Text(std::string name, std::string text) {
    return Value{std::move(name), kTypeSz, std::move(text)};
}

Value Value::Dword(std::string name, uint32_t v) {
    std::string d(4, '\0');
    for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return Value{std::move(name), kTypeDword, std::move(d)};
}

Value Value::Binary(std::string name, std::string bytes) {
    return Value{std::move(name), kTypeBinary, std::move(bytes)};
}

Value Value::Multi(std::string name, const std::vector<std::string>& strings) {
    std::string d;
    for (const auto& s : strings) {
        d += s;
        d += '\0';
    }
    d += '\0';
    return Value{std::move(name), kTypeMultiSz, std::move(d)};
}

uint32_t Value::AsDword() const {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < data.size(); ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return v;
}

bool Value::AsMulti(std::vector<std::string>& out) const {
    if (type != kTypeMultiSz) return false;
    std::vector<std::string> strings;
    // The final NUL ends the list; a list written without it (by another
    // tool) still reads, its last string ending at the end of the data.
    std::string_view d(data);
    if (!d.empty() && d.back() == '\0') d.remove_suffix(1);
    size_t pos = 0;
    while (pos < d.size()) {
        size_t nul = d.find('\0', pos);
        if (nul == std::string_view::npos) nul = d.size();
        strings.emplace_back(d.substr(pos, nul - pos));
        pos = nul + 1;
    }
    out = std::move(strings);
    return true;
}

// ---- Keys --------------------------------------------------------------------

// A key's values are found by a scan while they are few, and through a hash
// index from kIndexedFrom on. A custom counter's key holds about fifteen: an
// index would cost about a kilobyte a key (a node and a copy of each name),
// which a store of 2,000 counters keeps in memory for as long as the monitor
// runs, while a scan of so few short names takes no longer than hashing one.
constexpr size_t kIndexedFrom = 32;

const Value* Key::Find(std::string_view name) const {
    if (index_.empty()) {
        for (const Value& v : values_)
            if (EqualNoCase(v.name, name)) return &v;
        return nullptr;
    }
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &values_[it->second];
}

bool Key::Set(const Value& v) {
    if (const Value* found = Find(v.name)) {
        Value& cur = values_[static_cast<size_t>(found - values_.data())];
        if (cur.type == v.type && cur.data == v.data) return false;
        cur.type = v.type;
        cur.data = v.data;
        return true;
    }
    values_.push_back(v);
    if (!index_.empty()) {
        index_.emplace(v.name, values_.size() - 1);
    } else if (values_.size() >= kIndexedFrom) {
        Reindex();
    }
    return true;
}

bool Key::Erase(std::string_view name) {
    const Value* found = Find(name);
    if (!found) return false;
    values_.erase(values_.begin() + (found - values_.data()));
    Reindex();
    return true;
}

void Key::Reindex() {
    index_.clear();
    if (values_.size() < kIndexedFrom) return;
    for (size_t i = 0; i < values_.size(); ++i) index_.emplace(values_[i].name, i);
}

// ---- Store -------------------------------------------------------------------

const Key* Store::FindKey(std::string_view path) const {
    const auto it = index_.find(path);
    return it == index_.end() ? nullptr : &keys_[it->second];
}

Key& Store::EnsureKey(std::string_view path) {
    if (auto it = index_.find(path); it != index_.end()) return keys_[it->second];
    Key k;
    size_t at = keys_.size();
    const size_t slash = path.rfind('\\');
    if (slash == std::string_view::npos) {
        k.path.assign(path);
    } else {
        const Key& parent = EnsureKey(path.substr(0, slash));
        k.path = parent.path + std::string(path.substr(slash));
        const std::string foldedParent = Fold(parent.path);
        at = index_.find(parent.path)->second + 1;
        while (at < keys_.size() && IsInTree(Fold(keys_[at].path), foldedParent)) ++at;
    }
    const std::string created = k.path;
    keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(at), std::move(k));
    if (at + 1 == keys_.size()) {
        index_.emplace(created, at);
    } else {
        Reindex();
    }
    return keys_[at];
}

bool Store::EraseTree(std::string_view path) {
    const std::string folded = Fold(path);
    if (folded.empty()) return false;
    const size_t before = keys_.size();
    keys_.erase(std::remove_if(keys_.begin(), keys_.end(),
                               [&](const Key& k) { return IsInTree(Fold(k.path), folded); }),
                keys_.end());
    if (keys_.size() == before) return false;
    Reindex();
    return true;
}

std::vector<std::string> Store::SubKeyNames(std::string_view path) const {
    std::vector<std::string> names;
    const std::string prefix = path.empty() ? std::string() : Fold(path) + "\\";
    for (const Key& k : keys_) {
        if (k.path.size() <= prefix.size()) continue;
        if (!prefix.empty() && Fold(std::string_view(k.path).substr(0, prefix.size())) != prefix)
            continue;
        const std::string_view rest = std::string_view(k.path).substr(prefix.size());
        if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
    }
    return names;
}

size_t Store::ValueCount() const {
    size_t n = 0;
    for (const Key& k : keys_) n += k.Values().size();
    return n;
}

bool Store::Apply(const Op& op) {
    switch (op.kind) {
    case Op::kEnsureKey: {
        const size_t before = keys_.size();
        EnsureKey(op.key);
        return keys_.size() != before;
    }
    case Op::kSetValue:
        return EnsureKey(op.key).Set(op.value);
    case Op::kDeleteValue: {
        const auto it = index_.find(op.key);
        return it != index_.end() && keys_[it->second].Erase(op.value.name);
    }
    case Op::kDeleteKey:
        return EraseTree(op.key);
    }
    return false;
}

void Store::Reindex() {
    index_.clear();
    for (size_t i = 0; i < keys_.size(); ++i) index_.emplace(keys_[i].path, i);
}

// ---- Text form -----------------------------------------------------------------

bool ParseRegText(std::string_view text, bool allowDeletions, std::vector<Op>& ops,
                  ParseError& err) {
    std::string converted;
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
        static_cast<unsigned char>(text[1]) == 0xFE) {
        converted = Utf16FileToBytes(text);
        text = converted;
    } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::vector<Op> parsed;
    Parser p(text, allowDeletions, parsed, err);
    if (!p.Run()) return false;
    ops = std::move(parsed);
    return true;
}

bool ParseStore(std::string_view text, Store& store, ParseError& err) {
    std::vector<Op> ops;
    if (!ParseRegText(text, false, ops, err)) return false;
    Store s;
    for (const Op& op : ops) s.Apply(op);
    store = std::move(s);
    return true;
}

std::string FormatValueLine(const Value& v) {
    std::string out = v.name.empty() ? std::string("@") : Quote(v.name);
    out += '=';
    switch (v.type) {
    case kTypeSz:
        // A text with a line break or another control character cannot sit
        // between quotes on one line; it is written as hex(1) instead.
        if (!HasControlChar(v.data)) {
            out += Quote(v.data);
            return out;
        }
        return out + HexList(TypeTag(v.type), v.data + std::string(1, '\0'));
    case kTypeExpandSz:
        return out + HexList(TypeTag(v.type), v.data + std::string(1, '\0'));
    case kTypeDword:
        if (v.data.size() == 4) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x", v.AsDword());
            return out + buf;
        }
        break;
    case kTypeBinary:
        return out + HexList("hex:", v.data);
    default:
        break;
    }
    return out + HexList(TypeTag(v.type), v.data);
}

std::string SerializeStore(const Store& store) { return SerializeTree(store, ""); }

std::string SerializeTree(const Store& store, std::string_view path) {
    std::string out(kHeader4);
    out += "\n\n";
    const std::string folded = Fold(path);
    for (const Key& k : store.Keys())
        if (IsInTree(Fold(k.path), folded)) AppendSection(out, k);
    return out;
}

std::string SerializeOps(const std::vector<Op>& ops) {
    std::string out(kHeader4);
    out += "\n\n";
    std::string current;  // folded path of the open section, "" for none
    auto open = [&](const std::string& key) {
        if (!current.empty() && Fold(key) == current) return;
        out += std::string("[") + kRootName + "\\" + key + "]\n";
        current = Fold(key);
    };
    for (const Op& op : ops) {
        switch (op.kind) {
        case Op::kEnsureKey:
            open(op.key);
            break;
        case Op::kSetValue:
            open(op.key);
            out += FormatValueLine(op.value) + "\n";
            break;
        case Op::kDeleteValue:
            open(op.key);
            out += (op.value.name.empty() ? std::string("@") : Quote(op.value.name)) + "=-\n";
            break;
        case Op::kDeleteKey:
            out += std::string("[-") + kRootName + "\\" + op.key + "]\n";
            current.clear();
            break;
        }
    }
    return out;
}

}  // namespace twrv::reg
