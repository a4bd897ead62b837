// Placemarker substitution for custom alert texts and alert-engine scripts.
//
// Every known placemarker ends at its own ">" and holds no other ">", so at
// a "<$$" the only name that can match is the text up to the next ">": the
// walk finds that text once (PlacemarkerLength) and looks it up in the
// tables, which gives the same result as trying each table entry in order.
// "<$$ERROR," of script files is the one entry matched as a prefix.
#include "alerts/placemarkers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <span>
#include <utility>

#include "platform/host.h"
#include "platform/json_text.h"
#include "platform/ini.h"
#include "platform/system_names.h"
#include "state/monitor_state.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "platform/unique_fd.h"

namespace twrv::alerts {
namespace {

using platform::WriteAll;

// ---- Texts of this module -------------------------------------------------
constexpr const char* kModuleNotify = "twRVAlertNotification";
constexpr const char* kModuleEngine = "twRVAlertEngine";
constexpr const char* kNotDefined = "[not defined]";
constexpr const char* kNoMemory = "Insufficient memory available to allocate message string";
constexpr const char* kOpenFailed1 = "Unable to open the Alert Engine script file ";
constexpr const char* kOpenFailed2 =
    ". Please check this file exists and is accessible to the Ravelin Monitor";
constexpr const char* kCreateFailed1 = "Unable to create the Alert Engine script file ";
constexpr const char* kCreateFailed2 = ". The file cannot be craeted/opened";
constexpr const char* kReadFailed = "Unable to read the Alert Engine script file ";
constexpr const char* kWriteFailed1 = "Unable to write the Alert Engine script file ";
constexpr const char* kWriteFailed2 = ". The incomplete copy has been removed";

constexpr std::string_view kMarkerStart = "<$$";
constexpr std::string_view kLimitedError = "<$$ERROR,";
// Characters between the comma and the ">" read as the limit.
constexpr size_t kLimitDigitsMax = 49;
// Characters of a time text that take part in the date-field swap.
constexpr size_t kSwapTextMax = 49;
constexpr size_t kInitialOutput = 1000;
// Highest bit a level number can name (level 20).
constexpr int kHighestLevelBit = 19;

enum class Value {
    Server, Info1, Info2, Info3, Error, Title, TimeLogged, TimeLoggedMdy,
    TimeNow, TimeNowMdy, Source, OsName, ServicePack, AlertLevel, TimeLoggedRfc3339,
};

struct Marker {
    std::string_view name;  // between "<$$" and ">"
    Value value;
};

// General placemarkers, in the order they are tried.
constexpr Marker kGeneral[] = {
    {"SERVER", Value::Server},         {"INFO", Value::Info1},
    {"INFO1", Value::Info1},           {"INFO2", Value::Info2},
    {"INFO3", Value::Info3},           {"ERROR", Value::Error},
    {"TEST", Value::Title},            {"TITLE", Value::Title},
    {"TIMELOGGED", Value::TimeLogged}, {"TIMELOGGED-MDY", Value::TimeLoggedMdy},
    {"TIMENOW", Value::TimeNow},       {"TIMENOW-MDY", Value::TimeNowMdy},
    {"SOURCE", Value::Source},         {"OSNAME", Value::OsName},
    {"SERVICEPACK", Value::ServicePack}, {"ALERTLEVEL", Value::AlertLevel},
    {"TIMELOGGED-RFC3339", Value::TimeLoggedRfc3339},
};

constexpr Marker kDiskMarkers[] = {
    {"DRIVE", Value::Info1}, {"REQDISKSPACE", Value::Info2}, {"AVAILDISKSPACE", Value::Info3},
};

constexpr Marker kServiceMarkers[] = {
    {"SERVICE", Value::Info1},          {"PROCESSNAME", Value::Info1},
    {"FILENAME", Value::Info1},         {"PRINTER", Value::Info1},
    {"CHANGEDFILES", Value::Info2},     {"DOCUMENT", Value::Info2},
    {"PRINTQUEUELENGTH", Value::Info2}, {"PRINTSIZE", Value::Info3},
    {"PRINTPAGES", Value::Info3},       {"SQLCONNECTIONNAME", Value::Info1},
    {"SQLBLOCKEDPID", Value::Info1},    {"SQLLONGRUNNINGQUERY", Value::Info1},
    {"SQLQUERYNAME", Value::Info2},     {"SQLBLOCKINGPID", Value::Info2},
    {"SQLLONGRUNNINGTIME", Value::Info2}, {"SQLLONGRUNNINGHOST", Value::Info3},
    {"EMAIL", Value::Info1},            {"URL", Value::Info1},
    {"FTPCHECK", Value::Info1},         {"PORTNO", Value::Info1},
    {"HTTPSVR", Value::Info2},          {"FTPSVR", Value::Info2},
    {"PORTSVR", Value::Info2},
};

constexpr Marker kEventLogMarkers[] = {
    {"EVENTLOG", Value::Info1},      {"LOGFILE", Value::Info1},
    {"FILEPATH", Value::Info2},      {"EVENTLOGCHECK", Value::Info3},
    {"LOGFILECHECK", Value::Info3},
};

constexpr Marker kPerformanceMarkers[] = {
    {"PERFNAME", Value::Info1}, {"PERFTHRESHOLD", Value::Info2}, {"PERFVALUE", Value::Info3},
};

std::atomic<int> g_dateFormat{0};  // 0: not read yet
std::atomic<bool> g_scriptOpenFailedBefore{false};
std::atomic<size_t> g_memoryLimit{0};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

const Marker* Find(std::span<const Marker> table, std::string_view name) {
    for (const Marker& m : table) {
        if (EqualsNoCase(m.name, name)) return &m;
    }
    return nullptr;
}

// The placemarkers recognised only for records of the error type.
std::span<const Marker> MarkersOfType(int errorType) {
    switch (errorType) {
        case kErrorTypeDisk: return kDiskMarkers;
        case kErrorTypeService: return kServiceMarkers;
        case kErrorTypeEventLog: return kEventLogMarkers;
        case kErrorTypePerformance: return kPerformanceMarkers;
        default: return {};
    }
}

const Marker* FindForType(int errorType, std::string_view name) {
    return Find(MarkersOfType(errorType), name);
}

// "DateFormat" of the product key, read once per process; 0 or missing
// counts as 1. Two threads racing on the first read both store the same
// value, so no lock is needed.
int DateFormat() {
    int f = g_dateFormat.load(std::memory_order_acquire);
    if (f != 0) return f;
    long v = 0;
    if (twRVREG_ReadNumber(kProductKey, "DateFormat", &v, nullptr) != kRegOk || v == 0) v = 1;
    // Only 2 (month first) changes anything; every other value is day first.
    f = (v == 2) ? 2 : 1;
    g_dateFormat.store(f, std::memory_order_release);
    return f;
}

std::string_view Cut(std::string_view s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

// atoi-like reading of the limit: leading blanks, a sign, then digits;
// saturates instead of overflowing.
long ReadLimit(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = (s[i++] == '-');
    long n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (n < 1000000000L) n = n * 10 + (s[i] - '0');
    }
    return negative ? -n : n;
}

// An alert time text ("dd/mm/yyyy hh:mm:ss", month first when dateFormat
// is 2; local time) as RFC 3339 with the local offset of that moment, or ""
// when the text is not such a time.
std::string Rfc3339FromAlertTime(std::string_view text, int dateFormat) {
    int a = 0, b = 0, year = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    const std::string t(Cut(text, kParamTimeMax));
    if (std::sscanf(t.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%c", &a, &b, &year, &hour, &minute,
                    &second, &tail) != 6)
        return "";
    std::tm tm{};
    tm.tm_mday = dateFormat == 2 ? b : a;
    tm.tm_mon = (dateFormat == 2 ? a : b) - 1;
    tm.tm_year = year - 1900;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_mon < 0 || tm.tm_mon > 11 || hour > 23 ||
        minute > 59 || second > 60)
        return "";
    const std::time_t when = std::mktime(&tm);
    std::tm local{};
    if (when == static_cast<std::time_t>(-1) || localtime_r(&when, &local) == nullptr) return "";
    const int offset = static_cast<int>(local.tm_gmtoff / 60) % (24 * 60);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', std::abs(offset) / 60,
                  std::abs(offset) % 60);
    return buf;
}

// The output of one substitution, with the test seam that stands in for an
// allocation failure.
class Output {
public:
    explicit Output(std::string& s) : Output(s, g_memoryLimit.load()) {}
    Output(std::string& s, size_t limit) : s_(s), limit_(limit) {}
    void Append(std::string_view v) {
        if (limit_ != 0 && s_.size() + v.size() > limit_) throw std::bad_alloc();
        s_.append(v);
    }

private:
    std::string& s_;
    size_t limit_;
};

struct Context {
    Context(int type, const ParamRecord& p, bool scriptRules, int format)
        : errorType(type), params(p), script(scriptRules), dateFormat(format) {}

    int errorType;
    const ParamRecord& params;
    bool script;  // script-file rules: "<$$ERROR,n>" and the <$$TIMELOGGED> swap
    int dateFormat;
    ValueEscaping escaping = ValueEscaping::Verbatim;  // of the line being copied
    std::string computerName;
    bool haveComputerName = false;

    const std::string& ComputerName() {
        if (!haveComputerName) {
            computerName = state::Settings().computerName;
            if (computerName.empty()) computerName = platform::ComputerName();
            haveComputerName = true;
        }
        return computerName;
    }
};

// One value, written as the line being copied asks.
void Put(Output& out, std::string_view value, const Context& ctx) {
    if (ctx.escaping == ValueEscaping::Verbatim) {
        out.Append(value);
        return;
    }
    std::string escaped;
    if (ctx.escaping == ValueEscaping::JsonString) {
        platform::AppendJsonStringContents(escaped, value);
    } else {
        escaped.assign(value);
        std::replace(escaped.begin(), escaped.end(), '\n', '\r');
    }
    out.Append(escaped);
}

void AppendValue(Output& out, Value v, Context& ctx, std::string& scratch) {
    const ParamRecord& p = ctx.params;
    switch (v) {
        case Value::Server:
            Put(out, p.server.empty() ? ctx.ComputerName() : p.server, ctx);
            return;
        case Value::Info1: Put(out, Cut(p.info1, kParamTextMax), ctx); return;
        case Value::Info2: Put(out, Cut(p.info2, kParamTextMax), ctx); return;
        case Value::Info3: Put(out, Cut(p.info3, kParamTextMax), ctx); return;
        case Value::Error: Put(out, p.message, ctx); return;
        case Value::Title: Put(out, Cut(p.title, kParamTextMax), ctx); return;
        case Value::TimeLogged:
            if (ctx.script && ctx.dateFormat == 2) {
                scratch = SwapDateFields(Cut(p.timeLogged, kParamTimeMax));
                Put(out, scratch, ctx);
            } else {
                Put(out, Cut(p.timeLogged, kParamTimeMax), ctx);
            }
            return;
        case Value::TimeLoggedMdy:
            scratch = SwapDateFields(Cut(p.timeLogged, kParamTimeMax));
            Put(out, scratch, ctx);
            return;
        case Value::TimeNow: Put(out, Cut(p.timeNow, kParamTimeMax), ctx); return;
        case Value::TimeNowMdy:
            if (ctx.dateFormat == 2) {
                Put(out, Cut(p.timeNow, kParamTimeMax), ctx);
            } else {
                scratch = SwapDateFields(Cut(p.timeNow, kParamTimeMax));
                Put(out, scratch, ctx);
            }
            return;
        case Value::Source: Put(out, Cut(p.source, kParamTextMax), ctx); return;
        case Value::OsName: Put(out, Cut(p.osName, kParamTextMax), ctx); return;
        case Value::ServicePack: Put(out, Cut(p.servicePack, kParamTextMax), ctx); return;
        case Value::AlertLevel: Put(out, std::to_string(p.alertLevel), ctx); return;
        case Value::TimeLoggedRfc3339:
            // A record without a readable time gives the moment it is sent.
            scratch = Rfc3339FromAlertTime(p.timeLogged, ctx.dateFormat);
            if (scratch.empty()) scratch = Rfc3339FromAlertTime(p.timeNow, ctx.dateFormat);
            Put(out, scratch.empty() ? std::string_view("N/A") : std::string_view(scratch), ctx);
            return;
    }
}

// "<$$ERROR," n ">" at the start of text (script files). Returns the number
// of characters consumed. Without a ">" the placemarker runs to the end of
// the chunk, but a line end stays in place so that the next script line is
// not joined to this one.
size_t AppendLimitedError(Output& out, std::string_view text, const Context& ctx) {
    const ParamRecord& p = ctx.params;
    const std::string_view rest = text.substr(kLimitedError.size());
    size_t consumed;
    std::string_view digits;
    const size_t close = rest.find('>');
    if (close != std::string_view::npos) {
        digits = rest.substr(0, close);
        consumed = kLimitedError.size() + close + 1;
    } else {
        size_t keep = rest.size();
        if (keep > 0 && rest[keep - 1] == '\n') --keep;
        if (keep > 0 && rest[keep - 1] == '\r') --keep;
        digits = rest.substr(0, keep);
        consumed = kLimitedError.size() + keep;
    }
    const long n = ReadLimit(Cut(digits, kLimitDigitsMax));
    const std::string_view msg = p.message;
    if (n <= 0 || static_cast<size_t>(n) >= msg.size()) {
        Put(out, msg, ctx);
    } else {
        Put(out, msg.substr(0, static_cast<size_t>(n)), ctx);
    }
    return consumed;
}

// Substitutes one piece of text (a whole template, or one script chunk).
void SubstituteText(std::string_view text, Output& out, Context& ctx) {
    std::string scratch;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) {
            out.Append(text.substr(pos));
            return;
        }
        if (lt > pos) out.Append(text.substr(pos, lt - pos));
        pos = lt;
        const std::string_view here = text.substr(pos);
        if (ctx.script && StartsWithNoCase(here, kLimitedError)) {
            pos += AppendLimitedError(out, here, ctx);
            continue;
        }
        const size_t len = PlacemarkerLength(here);
        if (len == 0) {
            out.Append(here.substr(0, 1));
            ++pos;
            continue;
        }
        const std::string_view name = here.substr(kMarkerStart.size(), len - kMarkerStart.size() - 1);
        const Marker* m = Find(kGeneral, name);
        if (m == nullptr) m = FindForType(ctx.errorType, name);
        if (m != nullptr) {
            AppendValue(out, m->value, ctx, scratch);
        } else {
            out.Append(kNotDefined);
        }
        pos += len;
    }
}

using Fd = platform::UniqueFd;

std::string StripOneQuoteEachEnd(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p.front() == '"') p.erase(0, 1);
    if (!p.empty() && p.back() == '"') p.pop_back();
    return p;
}

// Copies the script chunk by chunk into the output descriptor. Returns 0 on
// success, 1 when reading failed, 2 when writing failed.
int CopySubstituted(int in, int outFd, Context& ctx, const LineEscaping& escaping) {
    constexpr size_t kReadBlock = 16 * 1024;
    std::string buf;
    std::string pending;
    std::string chunkOut;
    size_t start = 0;
    bool eof = false;
    bool lineStart = true;
    for (;;) {
        const size_t avail = buf.size() - start;
        const size_t window = std::min(avail, kScriptChunkMax);
        const size_t nl = std::string_view(buf).substr(start, window).find('\n');
        size_t chunkLen = 0;
        if (nl != std::string_view::npos) {
            chunkLen = nl + 1;
        } else if (avail >= kScriptChunkMax) {
            chunkLen = kScriptChunkMax;
        } else if (eof) {
            if (avail == 0) break;
            chunkLen = avail;
        } else {
            buf.erase(0, start);
            start = 0;
            const size_t old = buf.size();
            buf.resize(old + kReadBlock);
            ssize_t n;
            do {
                n = ::read(in, buf.data() + old, kReadBlock);
            } while (n < 0 && errno == EINTR);
            if (n < 0) return 1;
            buf.resize(old + static_cast<size_t>(n));
            if (n == 0) eof = true;
            continue;
        }
        // A placemarker split across two chunks is not recognised: each chunk
        // is substituted on its own.
        const std::string_view chunk = std::string_view(buf).substr(start, chunkLen);
        if (lineStart && escaping) ctx.escaping = escaping(chunk);
        lineStart = chunk.back() == '\n';
        chunkOut.clear();
        Output out(chunkOut);
        SubstituteText(chunk, out, ctx);
        pending += chunkOut;
        start += chunkLen;
        if (pending.size() >= kReadBlock) {
            if (!WriteAll(outFd, pending)) return 2;
            pending.clear();
        }
    }
    if (!pending.empty() && !WriteAll(outFd, pending)) return 2;
    return 0;
}

// A level-1 line from a failure path that must not throw itself.
void LogNoThrow(const char* module, const char* function, const char* text) noexcept {
    try {
        twRVLog_Write(1, 0, nullptr, module, function, "s", text);
    } catch (...) {
    }
}

}  // namespace

int AlertLevelNumber(uint32_t mask) {
    if (mask == 0 || (mask & (mask - 1)) != 0) return 0;
    for (int bit = 0; bit <= kHighestLevelBit; ++bit) {
        if (mask == (uint32_t{1} << bit)) return bit + 1;
    }
    return 0;
}

size_t PlacemarkerLength(std::string_view text) {
    if (!StartsWithNoCase(text, kMarkerStart)) return 0;
    const size_t close = text.find('>', kMarkerStart.size());
    return close == std::string_view::npos ? 0 : close + 1;
}

std::string SwapDateFields(std::string_view text) {
    const std::string_view t = Cut(text, kSwapTextMax);
    const size_t first = t.find('/');
    if (first == std::string_view::npos) return std::string(t);
    const size_t second = t.find('/', first + 1);
    const std::string_view f1 = t.substr(0, first);
    const std::string_view f2 =
        t.substr(first + 1, (second == std::string_view::npos ? t.size() : second) - first - 1);
    const std::string_view rest =
        second == std::string_view::npos ? std::string_view() : t.substr(second + 1);
    std::string r;
    r.reserve(t.size() + 1);
    r.append(f2).append("/").append(f1).append("/").append(rest);
    return r;
}

int SubstituteParamsForString_Dynamic(int errorType, std::string_view templateText,
                                      std::string& out, const ParamRecord& params) {
    out.clear();
    try {
        Context ctx(errorType, params, false, DateFormat());
        std::string built;
        built.reserve(std::max(kInitialOutput, templateText.size() + templateText.size() / 4));
        Output o(built);
        SubstituteText(templateText, o, ctx);
        out = std::move(built);
        return 1;
    } catch (...) {
        // std::bad_alloc in practice; whatever it was, nothing leaves here.
        out.clear();
        out.shrink_to_fit();
        LogNoThrow(kModuleNotify, "SubstituteParamsForString_Dynamic", kNoMemory);
        return 0;
    }
}

int SubstituteParams(int errorType, const std::string& scriptPath, const std::string& outputPath,
                     const ParamRecord& params, mode_t mode, const LineEscaping& escaping) {
    constexpr const char* kFn = "SubstituteParams";
    bool created = false;
    try {
        Context ctx(errorType, params, true, DateFormat());
        const std::string path = StripOneQuoteEachEnd(scriptPath);
        Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.Get() < 0) {
            const bool before = g_scriptOpenFailedBefore.exchange(true);
            twRVLog_Write(before ? 5 : 1, 0, nullptr, kModuleEngine, kFn, "sss", kOpenFailed1, path,
                          kOpenFailed2);
            return 0;
        }
        // The copy is run as a script and may hold alert details: private to
        // the monitor's account (the caller's mode), and always a new file of
        // its own. Whatever is at the path (a copy left from an earlier
        // alert, or a symbolic or hard link planted there) is unlinked, never
        // written through, and O_EXCL refuses anything planted again in
        // between. Only a file or a link is unlinked: a device or directory
        // at the path stays and the copy fails.
        struct stat old {};
        if (::lstat(outputPath.c_str(), &old) == 0 &&
            (S_ISREG(old.st_mode) || S_ISLNK(old.st_mode)))
            ::unlink(outputPath.c_str());
        Fd out(::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode));
        if (out.Get() < 0) {
            twRVLog_Write(1, 0, nullptr, kModuleEngine, kFn, "sss", kCreateFailed1, outputPath,
                          kCreateFailed2);
            return 0;
        }
        // On failure only a regular file is removed, never a device the
        // path may name.
        struct stat st {};
        created = ::fstat(out.Get(), &st) == 0 && S_ISREG(st.st_mode);
        const int rc = CopySubstituted(in.Get(), out.Get(), ctx, escaping);
        if (rc == 1) {
            twRVLog_Write(1, 0, nullptr, kModuleEngine, kFn, "ss", kReadFailed, path);
        }
        const bool closed = out.Close();
        if (rc != 0 || !closed) {
            if (rc != 1) {
                twRVLog_Write(1, 0, nullptr, kModuleEngine, kFn, "sss", kWriteFailed1, outputPath,
                              kWriteFailed2);
            }
            if (created) ::unlink(outputPath.c_str());
            return 0;
        }
        return 1;
    } catch (...) {
        LogNoThrow(kModuleEngine, kFn, kNoMemory);
        if (created) ::unlink(outputPath.c_str());
        return 0;
    }
}

bool LoadParamRecord(const std::string& recordPath, std::string_view timeNow,
                     ParamRecord& params) {
    constexpr std::string_view kSection = "Default";
    constexpr std::string_view kMissing = "N/A";
    try {
        platform::ini::Document doc;
        const bool loaded = platform::ini::Load(recordPath, doc);
        auto text = [&](std::string_view key, size_t max) {
            const std::string* v = loaded ? doc.Find(kSection, key) : nullptr;
            return std::string(Cut(v ? std::string_view(*v) : kMissing, max));
        };
        const std::string* size = loaded ? doc.Find(kSection, "MessageSize") : nullptr;
        const std::string* message = loaded ? doc.Find(kSection, "Message") : nullptr;
        params.message = message ? *message : std::string(kMissing);
        if (size != nullptr) {
            // Readers size their buffer "MessageSize" + 5, terminator included.
            const long n = platform::ini::ParseInt(*size);
            if (n >= 0 && static_cast<size_t>(n) + 4 < params.message.size()) {
                params.message.resize(static_cast<size_t>(n) + 4);
            }
        }
        params.title = text("ErrorTitle", kParamTextMax);
        params.timeLogged = text("Time", kParamTimeMax);
        params.timeNow = std::string(Cut(timeNow, kParamTimeMax));
        params.info1 = text("AdditionalInfo1", kParamTextMax);
        params.info2 = text("AdditionalInfo2", kParamTextMax);
        params.info3 = text("AdditionalInfo3", kParamTextMax);
        params.source = text("AppName", kParamTextMax);
        params.osName = platform::OsNameText();
        params.servicePack = platform::ServicePackText();
        const std::string* level = loaded ? doc.Find(kSection, "AlertLevel") : nullptr;
        params.alertLevel =
            AlertLevelNumber(level ? static_cast<uint32_t>(platform::ini::ParseInt(*level)) : 0);
        return loaded;
    } catch (...) {
        return false;
    }
}

namespace {

std::string VariableName(std::string_view marker) {
    std::string name = kEnvironmentPrefix;
    for (char c : marker) name += c == '-' ? '_' : Upper(c);
    return name;
}

// Cuts a value to the environment's limit without splitting a UTF-8
// sequence.
void CutForEnvironment(std::string& value) {
    if (value.size() <= kEnvironmentValueMax) return;
    size_t n = kEnvironmentValueMax;
    while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
    value.resize(n);
}

}  // namespace

std::vector<std::string> PlacemarkerEnvironment(int errorType, const ParamRecord& params,
                                                bool scriptRules) {
    Context ctx(errorType, params, scriptRules, DateFormat());
    std::vector<std::string> entries;
    std::string scratch;
    for (const std::span<const Marker> table :
         {std::span<const Marker>(kGeneral), MarkersOfType(errorType)}) {
        for (const Marker& m : table) {
            std::string value;
            Output out(value, 0);
            AppendValue(out, m.value, ctx, scratch);
            CutForEnvironment(value);
            entries.push_back(VariableName(m.name) + "=" + value);
        }
    }
    return entries;
}

std::vector<std::string> PlacemarkerVariableNames() {
    std::vector<std::string> names;
    for (const std::span<const Marker> table :
         {std::span<const Marker>(kGeneral), std::span<const Marker>(kDiskMarkers),
          std::span<const Marker>(kServiceMarkers), std::span<const Marker>(kEventLogMarkers),
          std::span<const Marker>(kPerformanceMarkers)}) {
        for (const Marker& m : table) names.push_back(VariableName(m.name));
    }
    return names;
}

void ResetPlacemarkerState() {
    g_dateFormat.store(0);
    g_scriptOpenFailedBefore.store(false);
}

void SetSubstitutionMemoryLimit(size_t characters) { g_memoryLimit.store(characters); }

}  // namespace twrv::alerts
