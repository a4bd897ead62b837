// twrvreg: the administrator's tool for the settings store.
//
// Reads and changes the store file with the same locking and atomic replace
// as the programs, so it is safe to run while they run. Every failure is one
// line on standard error and exit status 1; see usage below and
// docs/settings-store.md.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/whole_file.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/reg_file.h"
#include "twRVREG/reg_store.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/twHlpSvcs.h"
#include "twRVREG/twRVREG.h"

using namespace twrv::reg;

namespace {

constexpr const char* kUsage =
    "usage: twrvreg [--file PATH] [--create] COMMAND ...\n"
    "\n"
    "  query KEY [VALUE]             show a key (its values and sub-keys) or one value\n"
    "  set KEY VALUE TYPE DATA...    write a value; TYPE is dword, sz, binary or multi\n"
    "                                  dword: decimal or 0x-hex; binary: hex bytes \"41,00,ff\";\n"
    "                                  multi: one DATA argument per string (none for empty)\n"
    "  delete KEY [VALUE]            delete a value, or a key with everything below it\n"
    "  export [KEY] [FILE]           write the store (or KEY and its sub-keys) as a .reg file;\n"
    "                                  KEY \"\" or HKLM is the whole store, FILE \"-\" stdout\n"
    "  import [--replace] FILE|-     merge a .reg file (\"[-key]\" and \"name\"=- delete);\n"
    "                                  --replace makes it the whole store\n"
    "  keygen [--force]              write a new key for the scrambled values (never\n"
    "                                  replaces one without --force)\n"
    "  keyshow                       print that key (for a remote configuration utility)\n"
    "  setsecret KEY VALUE           write a scrambled value (a password), read as one line\n"
    "                                  from standard input, never from the command line\n"
    "\n"
    "KEY may start with HKEY_LOCAL_MACHINE\\ or HKLM\\ (the one root key of the store);\n"
    "VALUE \"\" is the key's default value.\n"
    "The store is $TWRV_REGISTRY, else $TWRV_ROOT/etc/twrv/registry.reg; --file names another.\n"
    "A change names the store file it wrote; a store file or a key that does not exist yet\n"
    "is only made with --create. A dword is 0 to 4294967295 (0xffffffff).\n"
    "Arguments after \"--\" are never options.\n";

int Fail(const std::string& message) {
    std::cerr << "twrvreg: " << message << "\n";
    return 1;
}

// The root key a key path starts with when it is another one than the
// store's (HKCU, HKEY_USERS...), or "".
std::string OtherRootKey(const std::string& arg) {
    static const char* const kOthers[] = {"HKEY_CURRENT_USER", "HKCU",  "HKEY_USERS",
                                          "HKU",               "HKEY_CLASSES_ROOT", "HKCR",
                                          "HKEY_CURRENT_CONFIG", "HKCC"};
    for (const char* root : kOthers) {
        const size_t n = std::strlen(root);
        if (arg.size() >= n && strncasecmp(arg.c_str(), root, n) == 0 &&
            (arg.size() == n || arg[n] == '\\'))
            return root;
    }
    // Any other HKEY_ name is a root key the store does not have either.
    const std::string first = arg.substr(0, arg.find('\\'));
    if (first.size() > 5 && strncasecmp(first.c_str(), "HKEY_", 5) == 0 &&
        strcasecmp(first.c_str(), kRootName) != 0)
        return first;
    return "";
}

std::string FullName(const std::string& path) {
    return path.empty() ? std::string(kRootName) : std::string(kRootName) + "\\" + path;
}

// What is wrong with a store that gave kRegBadStore or kRegAccessDenied.
std::string StoreProblem(const std::string& file, int rc) {
    if (rc == kRegAccessDenied) return "cannot read or lock the settings store " + file;
    if (rc == kRegWriteFailed) return "cannot write the settings store " + file;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    Store s;
    ParseError err;
    if (fd && twrv::platform::ReadWholeFd(fd.Get(), text) && !ParseStore(text, s, err))
        return file + ":" + std::to_string(err.line) + ": " + err.what +
               " (the store is left as it is; repair it or import --replace)";
    return "the settings store " + file + " cannot be used (error " + std::to_string(rc) + ")";
}

bool ReadInput(const std::string& name, std::string& text, std::string& problem) {
    UniqueFd owned;
    int fd = STDIN_FILENO;
    if (name != "-") {
        owned.Reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
        if (!owned) {
            problem = "cannot open " + name + ": " + std::strerror(errno);
            return false;
        }
        fd = owned.Get();
    }
    if (!twrv::platform::ReadWholeFd(fd, text)) {
        problem = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ParseDword(const std::string& s, uint32_t& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        v = std::strtoll(s.c_str() + 2, &end, 16);
        if (s.size() > 10) return false;
    } else {
        v = std::strtoll(s.c_str(), &end, 10);
    }
    if (errno != 0 || *end != '\0' || v < 0 || v > static_cast<long long>(UINT32_MAX))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Hex bytes separated by commas, blanks or colons ("41,00,ff"), or one run
// of pairs ("4100ff"); a single digit is one byte ("1" is 01).
bool ParseHexBytes(const std::string& s, std::string& out) {
    std::string bytes;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ',' || s[i] == ' ' || s[i] == ':') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
        if (j == i) return false;
        std::string tok = s.substr(i, j - i);
        if (tok.size() == 1) tok.insert(tok.begin(), '0');
        if (tok.size() % 2) return false;
        for (size_t k = 0; k < tok.size(); k += 2)
            bytes += static_cast<char>(std::stoi(tok.substr(k, 2), nullptr, 16));
        i = j;
    }
    out = std::move(bytes);
    return true;
}

std::string HexBytes(const std::string& data) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
        if (i) out += ',';
        out += buf;
    }
    return out;
}

void PrintValue(const Value& v) {
    std::vector<std::string> strings;
    switch (v.type) {
    case kTypeSz:
    case kTypeExpandSz:
        std::cout << v.data << "\n";
        break;
    case kTypeDword:
        std::cout << v.AsDword() << "\n";
        break;
    case kTypeMultiSz:
        if (v.AsMulti(strings))
            for (const auto& s : strings) std::cout << s << "\n";
        break;
    default:
        std::cout << HexBytes(v.data) << "\n";
        break;
    }
}

struct Args {
    std::string file;
    bool replace = false;
    bool force = false;
    bool create = false;
    std::vector<std::string> words;
};

class Tool {
public:
    explicit Tool(Args a) : a_(std::move(a)) {
        file_ = a_.file.empty() ? twrv::platform::RegistryFilePath() : a_.file;
    }

    int Run() {
        if (a_.words.empty()) return Fail("no command given (see twrvreg --help)");
        const std::string cmd = a_.words[0];
        args_.assign(a_.words.begin() + 1, a_.words.end());
        if (cmd == "query") return Query();
        if (cmd == "set") return Set();
        if (cmd == "delete") return Delete();
        if (cmd == "export") return Export();
        if (cmd == "import") return Import();
        if (cmd == "keygen") return Keygen();
        if (cmd == "keyshow") return Keyshow();
        if (cmd == "setsecret") return SetSecret();
        return Fail("unknown command \"" + cmd + "\" (see twrvreg --help)");
    }

private:
    bool Key(const std::string& arg, std::string& path) {
        if (const std::string root = OtherRootKey(arg); !root.empty()) {
            Fail("the root key " + root + " is not kept in the settings store (only " +
                 kRootName + ", or HKLM)");
            return false;
        }
        if (!NormalizeToolKeyPath(arg, path)) {
            Fail("\"" + arg + "\" is not a valid key path");
            return false;
        }
        return true;
    }

    bool Load(std::shared_ptr<const Store>& s) {
        const int rc = store_.Snapshot(file_, s);
        if (rc != kRegOk) {
            Fail(StoreProblem(file_, rc));
            return false;
        }
        return true;
    }

    // A change is only made to a store file that exists, unless --create
    // asks for a new one: a mistyped TWRV_ROOT or --file must not quietly
    // start a second, empty store.
    bool MayWrite() {
        if (a_.create || ::access(file_.c_str(), F_OK) == 0) return true;
        if (errno != ENOENT) return true;  // the store itself reports the problem
        Fail("the settings store " + file_ +
             " does not exist (check TWRV_ROOT or --file; --create makes a new one)");
        return false;
    }

    // A value is set only in a key that exists, unless --create asks for a
    // new one: a mistyped key name must not quietly become a key of its own
    // that nothing reads. A store that is missing or cannot be read is
    // reported by the write itself.
    bool MayCreateKey(const std::string& path) {
        if (a_.create || ::access(file_.c_str(), F_OK) != 0) return true;
        std::shared_ptr<const Store> s;
        if (store_.Snapshot(file_, s) != kRegOk || s->FindKey(path)) return true;
        Fail("the key " + FullName(path) + " does not exist in " + file_ +
             " (check its spelling; --create makes a new key)");
        return false;
    }

    // Says which store file a change went to.
    void Changed() { std::cout << "twrvreg: changed " << file_ << "\n" << std::flush; }

    int ApplyOps(const std::vector<Op>& ops, ApplyResult* out = nullptr) {
        if (!MayWrite()) return 1;
        ApplyResult r = store_.Apply(file_, ops);
        if (r.rc != kRegOk) return Fail(StoreProblem(file_, r.rc));
        bool changed = false;
        for (const bool effect : r.effects) changed = changed || effect;
        if (changed) Changed();
        if (out) *out = std::move(r);
        return 0;
    }

    int Query() {
        if (args_.empty() || args_.size() > 2) return Fail("usage: twrvreg query KEY [VALUE]");
        std::string path;
        if (!Key(args_[0], path)) return 1;
        // Said plainly: otherwise every key of a mistyped instance "does not exist".
        if (::access(file_.c_str(), F_OK) != 0 && errno == ENOENT)
            return Fail("the settings store " + file_ + " does not exist (check TWRV_ROOT or --file)");
        std::shared_ptr<const Store> s;
        if (!Load(s)) return 1;
        const twrv::reg::Key* key = s->FindKey(path);
        if (!key && !path.empty()) return Fail("the key " + FullName(path) + " does not exist");
        if (args_.size() == 2) {
            const Value* v = key ? key->Find(args_[1]) : nullptr;
            if (!v)
                return Fail("the value \"" + args_[1] + "\" does not exist in " + FullName(path));
            PrintValue(*v);
            return 0;
        }
        std::cout << "[" << FullName(path) << "]\n";
        if (key)
            for (const Value& v : key->Values()) std::cout << FormatValueLine(v) << "\n";
        for (const auto& sub : s->SubKeyNames(path))
            std::cout << "[" << FullName(path.empty() ? sub : path + "\\" + sub) << "]\n";
        return 0;
    }

    int Set() {
        if (args_.size() < 3) return Fail("usage: twrvreg set KEY VALUE TYPE DATA...");
        std::string path;
        if (!Key(args_[0], path)) return 1;
        if (path.empty()) return Fail(std::string("values cannot be stored in the root ") + kRootName);
        const std::string& name = args_[1];
        if (!ValidValueName(name)) return Fail("a value name cannot hold control characters");
        const std::string type = Fold(args_[2]);
        const std::vector<std::string> data(args_.begin() + 3, args_.end());
        Op op;
        op.kind = Op::kSetValue;
        op.key = path;
        if (type == "multi" || type == "reg_multi_sz") {
            for (const auto& d : data)
                if (d.find('\0') != std::string::npos) return Fail("a string cannot hold NUL");
            op.value = Value::Multi(name, data);
        } else {
            if (data.size() != 1)
                return Fail("a " + args_[2] + " value takes exactly one DATA argument");
            if (type == "sz" || type == "reg_sz") {
                op.value = Value::Text(name, data[0]);
            } else if (type == "dword" || type == "reg_dword") {
                uint32_t n = 0;
                if (!data[0].empty() && data[0][0] == '-')
                    return Fail("\"" + data[0] +
                                "\" is negative; a dword holds 0 to 4294967295");
                if (!ParseDword(data[0], n))
                    return Fail("\"" + data[0] +
                                "\" is not a 32-bit number (decimal, or hex with 0x)");
                op.value = Value::Dword(name, n);
            } else if (type == "binary" || type == "reg_binary") {
                std::string bytes;
                if (!ParseHexBytes(data[0], bytes))
                    return Fail("\"" + data[0] + "\" is not a list of hex bytes (e.g. 41,00,ff)");
                op.value = Value::Binary(name, bytes);
            } else {
                return Fail("unknown type \"" + args_[2] + "\" (dword, sz, binary or multi)");
            }
        }
        if (!MayCreateKey(path)) return 1;
        ApplyResult r;
        if (const int rc = ApplyOps({op}, &r); rc != 0) return rc;
        if (r.effects.empty() || !r.effects[0])
            std::cout << "twrvreg: " << file_ << " unchanged (the value was already set)\n"
                      << std::flush;
        return 0;
    }

    int Delete() {
        if (args_.empty() || args_.size() > 2) return Fail("usage: twrvreg delete KEY [VALUE]");
        std::string path;
        if (!Key(args_[0], path)) return 1;
        if (path.empty()) return Fail(std::string("the root ") + kRootName + " cannot be deleted");
        Op op;
        op.key = path;
        if (args_.size() == 2) {
            op.kind = Op::kDeleteValue;
            op.value.name = args_[1];
        } else {
            op.kind = Op::kDeleteKey;
        }
        ApplyResult r;
        if (const int rc = ApplyOps({op}, &r); rc != 0) return rc;
        if (r.effects.empty() || !r.effects[0])
            return Fail(args_.size() == 2 ? "the value \"" + args_[1] + "\" does not exist in " +
                                                FullName(path)
                                          : "the key " + FullName(path) + " does not exist");
        return 0;
    }

    int Export() {
        if (args_.size() > 2) return Fail("usage: twrvreg export [KEY] [FILE]");
        std::string path;
        if (!args_.empty() && !Key(args_[0], path)) return 1;
        std::shared_ptr<const Store> s;
        if (!Load(s)) return 1;
        if (!path.empty() && !s->FindKey(path))
            return Fail("the key " + FullName(path) + " does not exist");
        const std::string text = SerializeTree(*s, path);
        if (args_.size() < 2 || args_[1] == "-") {
            std::cout << text << std::flush;
            return std::cout ? 0 : Fail("cannot write to standard output");
        }
        if (const int err = ReplaceFileAtomically(args_[1], text, nullptr))
            return Fail("cannot write " + args_[1] + ": " + std::strerror(err));
        return 0;
    }

    int Import() {
        if (args_.size() != 1) return Fail("usage: twrvreg import [--replace] FILE|-");
        std::string text, problem;
        if (!ReadInput(args_[0], text, problem)) return Fail(problem);
        std::vector<Op> ops;
        ParseError err;
        if (!ParseRegText(text, !a_.replace, ops, err))
            return Fail((args_[0] == "-" ? std::string("<stdin>") : args_[0]) + ":" +
                        std::to_string(err.line) + ": " + err.what + "; nothing was imported");
        if (!a_.replace) return ApplyOps(ops);
        if (!MayWrite()) return 1;
        Store s;
        for (const Op& op : ops) s.Apply(op);
        if (const int rc = store_.Replace(file_, s); rc != kRegOk)
            return Fail(StoreProblem(file_, rc));
        Changed();
        return 0;
    }

    int Keygen() {
        if (!args_.empty()) return Fail("usage: twrvreg keygen [--force]");
        const std::string path = twrv::platform::ScrambleKeyPath();
        const int err = WriteScrambleKey(path, GenerateScrambleKey(), a_.force);
        if (err == EEXIST)
            return Fail("the key file " + path +
                        " exists; --force replaces it (values scrambled with it then cannot be "
                        "read back)");
        if (err != 0) return Fail("cannot write the key file " + path + ": " + std::strerror(err));
        return 0;
    }

    // Prints the key file, for a remote configuration utility (over ssh, as
    // root of this machine) that scrambles values for this machine.
    int Keyshow() {
        if (!args_.empty()) return Fail("usage: twrvreg keyshow");
        const std::string path = twrv::platform::ScrambleKeyPath();
        ScrambleKey key;
        std::string problem;
        if (!LoadScrambleKey(path, key, problem)) return Fail(problem);
        std::cout << FormatScrambleKey(key) << std::flush;
        return 0;
    }

    // Scrambles a secret into the store (the monitor's own store only: the
    // scrambling helpers write there). The secret comes from standard input
    // so that it never shows in a process list or a shell history.
    int SetSecret() {
        if (args_.size() != 2) return Fail("usage: twrvreg setsecret KEY VALUE < secret");
        if (!a_.file.empty()) return Fail("setsecret writes the monitor's store only (no --file)");
        std::string path;
        if (!Key(args_[0], path)) return 1;
        std::string secret;
        std::getline(std::cin, secret);
        if (!secret.empty() && secret.back() == '\r') secret.pop_back();
        const bool ok = twHlpSvc1(secret.c_str(), nullptr, path.c_str(), args_[1].c_str()) == 1;
        std::fill(secret.begin(), secret.end(), '\0');
        if (!ok) return Fail("the value could not be scrambled (is there a key? see keygen)");
        return 0;
    }

    Args a_;
    std::string file_;
    std::vector<std::string> args_;
    FileStore store_;
};

}  // namespace

int main(int argc, char** argv) {
    // The tool reports on standard error; the store's own log lines would
    // only repeat them into the monitor's log.
    twRVLog_SetLevel(0);
    twrv::log::SetSyslogEnabled(false);
    Args a;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            a.words.push_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--file") {
            if (++i >= argc) return Fail("--file needs a path");
            a.file = argv[i];
        } else if (arg == "--replace") {
            a.replace = true;
        } else if (arg == "--force") {
            a.force = true;
        } else if (arg == "--create") {
            a.create = true;
        } else {
            return Fail("unknown option " + arg + " (see twrvreg --help)");
        }
    }
    if (a.words.size() == 1 && (a.words[0] == "-h" || a.words[0] == "help")) {
        std::cout << kUsage;
        return 0;
    }
    return Tool(std::move(a)).Run();
}
