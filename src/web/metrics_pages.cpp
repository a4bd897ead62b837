// "/metrics" and "/status.json": see metrics_pages.h.
//
// The metrics text is built with plain appends and std::to_chars: with 500
// custom checks it is about 2,500 series, and a fleet scrapes every few
// seconds, so no stream or allocation per series.
#include "web/metrics_pages.h"

#include <charconv>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "alerts/alert_records.h"
#include "performance/check_config.h"
#include "performance/perf_monitor.h"
#include "performance/perf_pages.h"
#include "platform/clock.h"
#include "state/metrics_counters.h"
#include "state/monitor_state.h"
#include "twRVIP/twRVIP.h"
#include "web/report_pages.h"
#include "web/web_params.h"
#include "web/web_request.h"

namespace twrv::web {
namespace {

// Builds the whole HTTP answer for two data addresses: a plain-text metrics listing and a JSON
// status object. DataAnswerText picks the body by address, has it built as one string and puts the
// headers in front. The metrics path copies the check numbers under the performance lock and does
// its formatting after releasing it, while the JSON path formats a snapshot collected elsewhere.
// Text from settings and checks goes through AsUtf8 and an escaper before it is written. The one
// state kept here between calls is the cached label set, guarded by its own mutex.
constexpr const char* kMetricsUrl = "/metrics";
constexpr const char* kStatusJsonUrl = "/status.json";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kJsonType = "application/json; charset=utf-8";

// Digits go straight to a stack buffer and from there to the text. 24 bytes are enough for the
// widest 64-bit integer, which takes 20 characters with its sign. std::to_chars writes no
// terminator, so the end comes from the pointer it returns.
template <typename T>
void AppendNumber(std::string& out, T n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// The length of the valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8Sequence(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length. A continuation byte (0x80 to 0xBF) matches no row
    // and yields 0, so it can't start a sequence.
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // This must come before the loop: a sequence cut off by the end of the text would otherwise be
    // read past it.
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    // Overlong forms and surrogates are not valid UTF-8.
    const auto c1 = static_cast<unsigned char>(n > 1 ? s[i + 1] : 0);
    // Examples: C0 AF is an overlong slash, ED A0 80 a surrogate, and F4 90 80 80 lies above
    // U+10FFFF, the last code point. The second byte is enough to tell in the cases where the lead
    // byte alone is not.
    if ((n == 2 && c < 0xC2) || (n == 3 && c == 0xE0 && c1 < 0xA0) ||
        (n == 3 && c == 0xED && c1 >= 0xA0) || (n == 4 && c == 0xF0 && c1 < 0x90) ||
        (n == 4 && c > 0xF4) || (n == 4 && c == 0xF4 && c1 >= 0x90)) {
        return 0;
    }
    return n;
}

// A label value: backslash, double quote and line feed escaped.
void AppendLabelValue(std::string& out, std::string_view value) {
    // Escaping byte by byte is sound because in UTF-8 each byte of a multi-byte character is 0x80
    // or higher, so none can be mistaken for a quote, a backslash or a line feed.
    for (const char c : AsUtf8(value)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

// Appends the value with its surrounding quotes, unlike AppendLabelValue, whose callers write the
// quotes themselves.
void AppendJsonString(std::string& out, std::string_view value) {
    out += '"';
    for (const char c : AsUtf8(value)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (u < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// The two header lines of a metric family. The text format wants them once, ahead of the family's
// samples, with all those samples together. The help text is written unescaped, so it must hold no
// line feed or backslash.
void AppendFamily(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Returns nullptr for a type without a name; MetricsText then makes a label from the number
// itself.
const char* ErrorTypeName(int type) {
    switch (type) {
        case alerts::kErrorTypeDiskSpace: return "disk_space";
        case alerts::kErrorTypeServices: return "services";
        case alerts::kErrorTypeEventLog: return "event_log";
        case alerts::kErrorTypePerformance: return "performance";
        case alerts::kErrorTypeTest: return "test";
        case alerts::kErrorTypeInternal: return "internal";
        default: return nullptr;
    }
}

// Failures are counted under the name of the delivering function; this maps it to a stable label.
// A name not in the table is passed through, so its count still appears, and the caller escapes
// it.
std::string ChannelLabel(const std::string& name) {
    struct Row {
        const char* function;
        const char* label;
    };
    static constexpr Row kRows[] = {{"SendEMailMessageFromFile", "email"},
                                    {"SendNetworkMessageFromFile", "network_message"},
                                    {"WriteAlertFileFromFile", "alert_data_file"},
                                    {"WriteToDatabaseFromFile", "database"},
                                    {"RunAlertEngineScripts", "alert_engine"}};
    for (const Row& r : kRows) {
        if (name == r.function) return r.label;
    }
    return name;
}

// The lines of the unsent list that name a record (a last line still being
// appended is not counted).
long UnsentListLength() {
    // Opened in binary mode, so a carriage return may stay at the end of a line; that is why it
    // counts as blank below. A file that can't be opened counts as an empty list.
    std::ifstream in(alerts::UnsentListPath(), std::ios::binary);
    if (!in) return 0;
    long n = 0;
    std::string line;
    while (std::getline(in, line)) {
        // getline sets eof when it reaches the end before a line feed, which marks the unfinished
        // last line. With "a\nb\nc" the result is 2; once the line feed after c is written, it is
        // 3.
        if (!in.eof() && line.find_first_not_of(" \t\r") != std::string::npos) ++n;
    }
    return n;
}

// The label text of each check, '{id="custom7",check="...",unit="ms"} ',
// built again only when the checks' ids, names or units change: the labels
// are most of the text, and escaping them for every scrape would cost more
// than all the rest.
struct LabelSet {
    // The first three lists are the key that decides whether the blocks can be used again. All
    // four run in parallel: entry i belongs to the same check in each, and to entry i of the
    // numbers returned with them.
    std::vector<std::string> ids;
    std::vector<std::string> names;
    std::vector<std::string> units;
    std::vector<std::string> blocks;
};

// Guards only the pointer. A published set is const and never changed, so a scrape can go on
// reading its own set after another one has replaced the pointer.
std::mutex g_labelsMutex;
std::shared_ptr<const LabelSet> g_labels;

// One check's numbers, copied under the performance lock.
struct CheckNumbers {
    bool available = false;
    bool sampled = false;
    bool failing = false;
    int64_t value = 0;
    int64_t threshold = 0;
    uint32_t failureCount = 0;
};

// The checks' numbers and their labels, as the sampling thread left them.
std::shared_ptr<const LabelSet> ChecksNow(std::vector<CheckNumbers>& numbers) {
    auto fresh = std::make_shared<LabelSet>();
    {
        // Held per check by the sampling thread, so this wait is short.
        std::lock_guard<std::recursive_mutex> lock(state::Locks().performance);
        auto take = [&](const performance::CheckRecord& r, std::string id) {
            fresh->ids.push_back(std::move(id));
            // A check without a display name is labelled with its plain name.
            fresh->names.push_back(r.displayName.empty() ? r.name : r.displayName);
            fresh->units.push_back(r.displaySuffix);
            // A check counts as available only when it isn't marked unavailable and also has a
            // counter.
            numbers.push_back({!r.unavailable && r.counter != 0, r.sampled, r.lastFailed,
                               r.lastValue, r.threshold, r.failureCount});
        };
        const auto& table = performance::BuiltInChecks();
        const auto& custom = performance::CustomCounters();
        numbers.reserve(table.size() + custom.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            // The id comes from the place in the table, not from the count of enabled checks: with
            // the second check disabled, the third is still builtin3, and its series keeps its
            // identity.
            if (table[i].enabled) take(table[i], "builtin" + std::to_string(i + 1));
        }
        for (std::size_t i = 0; i < custom.size(); ++i) {
            // Custom checks are all taken, with no test of enabled. Their ids also follow
            // position, so removing one from the list renumbers those after it.
            take(custom[i], "custom" + std::to_string(i + 1));
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_labelsMutex);
        // Equal ids, names and units in equal order mean equal blocks, so the old set fits the new
        // numbers index for index.
        if (g_labels && g_labels->ids == fresh->ids && g_labels->names == fresh->names &&
            g_labels->units == fresh->units) {
            return g_labels;
        }
    }
    // Built without a lock, as fresh is still private to this call. Two scrapes may both get here
    // after a change; each returns the set that matches its own numbers, and the one stored last
    // stays.
    fresh->blocks.reserve(fresh->ids.size());
    for (std::size_t i = 0; i < fresh->ids.size(); ++i) {
        std::string b = "{id=\"" + fresh->ids[i] + "\",check=\"";
        AppendLabelValue(b, fresh->names[i]);
        b += "\",unit=\"";
        AppendLabelValue(b, fresh->units[i]);
        // The trailing space is part of the block, because the value is appended directly behind
        // it.
        b += "\"} ";
        fresh->blocks.push_back(std::move(b));
    }
    std::lock_guard<std::mutex> lock(g_labelsMutex);
    g_labels = fresh;
    return fresh;
}

// The answer as sent: status line, headers, body.
std::string DataResponse(const char* contentType, const std::string& body,
                         std::string_view setCookie) {
    std::string r = "HTTP/1.0 200 OK\r\nContent-Type: ";
    r += contentType;
    r += "\r\nCache-Control: no-store\r\nContent-Length: ";
    // The length is in bytes, as the header requires, so the body must be complete and already
    // UTF-8 here.
    AppendNumber(r, body.size());
    r += "\r\n";
    // Must stay ahead of the blank line appended next, which ends the headers.
    AppendSetCookieLine(r, setCookie);
    r += "\r\n";
    r += body;
    return r;
}

}  // namespace

// Valid UTF-8 comes back unchanged, so converting twice does no harm. Any other byte is taken as
// the Latin-1 character of that value, so the result is valid UTF-8 whatever comes in.
std::string AsUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Sequence(text, i);
        if (n) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i++]);
        // Only bytes from 0x80 up get here, and each becomes two: 0xE9 gives 0xC3 0xA9. Only one
        // byte is consumed, so the scan picks up again at the very next one.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

bool IsDataUrl(std::string_view url) {
    return EqualsNoCase(url, kMetricsUrl) || EqualsNoCase(url, kStatusJsonUrl);
}

std::string MetricsText() {
    std::vector<CheckNumbers> checks;
    const std::shared_ptr<const LabelSet> labels = ChecksNow(checks);
    std::string out;
    std::size_t labelBytes = 0;
    for (const auto& b : labels->blocks) labelBytes += b.size();
    // Room for the five check families, with about 40 bytes a line for name and value. With 500
    // checks and 30,000 label bytes this reserves 4096 + 5 * (30000 + 20000) = 254,096 bytes. It
    // is only an estimate; the string grows if it falls short.
    out.reserve(4096 + 5 * (labelBytes + checks.size() * 40));

    AppendFamily(out, "twrv_build_info", "gauge",
                 "Version of the monitor and the computer it watches; always 1.");
    out += "twrv_build_info{version=\"";
    out += kVersionNumber;
    out += "\",computer=\"";
    AppendLabelValue(out, state::Settings().computerName);
    out += "\"} 1\n";

    // One gauge family: its name, then each check's labels and value.
    auto family = [&](const char* name, const char* help, auto value) {
        AppendFamily(out, name, "gauge", help);
        for (std::size_t i = 0; i < checks.size(); ++i) {
            int64_t v = 0;
            if (!value(checks[i], v)) continue;
            out += name;
            out += labels->blocks[i];
            AppendNumber(out, v);
            out += '\n';
        }
    };
    family("twrv_check_value",
           "Last judged sample of each check, in the unit of its unit label (a delta check's "
           "difference; 100 minus the sample for the free-percentage checks).",
           [](const CheckNumbers& c, int64_t& v) {
               v = c.value;
               // A check not sampled yet gets no line at all, as a 0 would look like a
               // measurement.
               return c.sampled;
           });
    family("twrv_check_threshold", "Alert threshold of each check.",
           [](const CheckNumbers& c, int64_t& v) {
               v = c.threshold;
               return true;
           });
    family("twrv_check_failing_samples",
           "Failing samples counted so far towards the check's action (0 after a passing "
           "sample).",
           [](const CheckNumbers& c, int64_t& v) {
               v = c.failureCount;
               return true;
           });
    family("twrv_check_failing", "1 when the check's last judged sample failed, else 0.",
           [](const CheckNumbers& c, int64_t& v) {
               v = c.failing ? 1 : 0;
               return true;
           });
    family("twrv_check_available",
           "1 when the check's counter is being sampled, 0 when it is unavailable.",
           [](const CheckNumbers& c, int64_t& v) {
               v = c.available ? 1 : 0;
               return true;
           });

    const state::MetricsCounts counts = state::ReadMetricsCounts();
    AppendFamily(out, "twrv_alerts_raised_total", "counter",
                 "Alert records stored since the monitor started, by error type.");
    for (const auto& [type, n] : counts.alertsByType) {
        out += "twrv_alerts_raised_total{error_type=\"";
        if (const char* name = ErrorTypeName(type)) {
            out += name;
        } else {
            // Negative types share one label; any other unnamed type n becomes type_n, so its
            // counts stay apart.
            out += type < 0 ? "other" : "type_" + std::to_string(type);
        }
        out += "\"} ";
        AppendNumber(out, n);
        out += '\n';
    }
    AppendFamily(out, "twrv_alert_channel_failures_total", "counter",
                 "Alert deliveries that failed since the monitor started, by channel.");
    for (const auto& [name, n] : counts.channelFailures) {
        out += "twrv_alert_channel_failures_total{channel=\"";
        AppendLabelValue(out, ChannelLabel(name));
        out += "\"} ";
        AppendNumber(out, n);
        out += '\n';
    }
    AppendFamily(out, "twrv_alert_emails_lost_total", "counter",
                 "Alert e-mails never sent: the record still marked for the re-send was "
                 "reused for a new alert.");
    out += "twrv_alert_emails_lost_total ";
    AppendNumber(out, counts.emailsLost);
    out += '\n';
    AppendFamily(out, "twrv_unsent_alerts", "gauge",
                 "Alert records waiting in the unsent list for delivery.");
    out += "twrv_unsent_alerts ";
    AppendNumber(out, UnsentListLength());
    out += '\n';
    AppendFamily(out, "twrv_web_requests_total", "counter",
                 "Web requests read whole and routed since the monitor started.");
    out += "twrv_web_requests_total ";
    AppendNumber(out, counts.webRequests);
    out += '\n';
    AppendFamily(out, "twrv_web_workers_busy", "gauge", "Web workers serving a connection now.");
    out += "twrv_web_workers_busy ";
    AppendNumber(out, counts.webWorkers);
    out += '\n';
    return out;
}

std::string StatusJson() {
    const performance::StatusSnapshot snapshot = performance::CollectStatusSnapshot();
    std::string out = "{\"server\":";
    AppendJsonString(out, state::Settings().computerName);
    out += ",\"time\":";
    AppendJsonString(
        out, alerts::FormatAlertTime(platform::GetClock().Local(), alerts::AlertDateFormat()));
    out += ",\"last_checked\":";
    AppendJsonString(out, snapshot.lastChecked);
    out += ",\"state\":";
    // The state tells a reader how to take the lists, which are written whatever the outcome.
    switch (snapshot.outcome) {
        case performance::StatusOutcome::kRows: out += "\"ok\""; break;
        case performance::StatusOutcome::kNoData: out += "\"no_data\""; break;
        case performance::StatusOutcome::kBusy: out += "\"busy\""; break;
        case performance::StatusOutcome::kError: out += "\"error\""; break;
    }
    auto rows = [&out](const char* key, const std::vector<performance::StatusRow>& list) {
        out += ",\"";
        out += key;
        out += "\":[";
        bool first = true;
        for (const performance::StatusRow& r : list) {
            if (!first) out += ',';
            first = false;
            out += "{\"name\":";
            AppendJsonString(out, r.displayName);
            out += ",\"unit\":";
            AppendJsonString(out, r.suffix);
            // A row without a value ends here, so readers must not expect threshold, comparison or
            // failing beside a null value.
            if (r.type != performance::RowType::kValue) {
                out += ",\"value\":null}";
                continue;
            }
            // The value as the page shows it: 100 minus the sample for
            // comparison 4.
            const int64_t shown = !r.delta && r.comparison == performance::kCompareHundredMinusBelow
                                      ? 100 - r.value
                                      : r.value;
            out += ",\"value\":";
            AppendNumber(out, shown);
            if (r.delta) {
                out += ",\"raw\":";
                AppendNumber(out, r.raw);
            }
            out += ",\"threshold\":";
            AppendNumber(out, r.threshold);
            out += ",\"comparison\":";
            AppendNumber(out, r.comparison);
            out += ",\"status_percent\":";
            // Takes the stored value, not the shown one; the comparison is passed along with it.
            AppendNumber(out, performance::StatusBarWidth(r.value, r.threshold, r.comparison));
            out += r.fails ? ",\"failing\":true}" : ",\"failing\":false}";
        }
        out += ']';
    };
    rows("checks", snapshot.builtIn);
    rows("custom_checks", snapshot.custom);
    out += "}\n";
    return out;
}

// Every address other than the metrics one gets the status JSON, so callers should ask IsDataUrl
// first.
std::string DataAnswerText(std::string_view url, std::string_view setCookie) {
    try {
        return EqualsNoCase(url, kMetricsUrl) ? DataResponse(kMetricsType, MetricsText(), setCookie)
                                              : DataResponse(kJsonType, StatusJson(), setCookie);
    } catch (const std::exception&) {
        // The answer is sent nowhere from here and is returned only when complete, so a failure
        // while building it gives an empty string, never half a response. The caller has to handle
        // the empty case.
        return {};
    }
}

}  // namespace twrv::web
