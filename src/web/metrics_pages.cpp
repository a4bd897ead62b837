// "/metrics" and "/status.json": see metrics_pages.h.
//
// The metrics text is built with plain appends and std::to_chars: with 500
// custom checks it is about 2,500 series, and a fleet scrapes every few
// seconds, so no stream or allocation per series.
#include "web/metrics_pages.h"

#include <charconv>
#include <fstream>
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
#include "web/web_request.h"

namespace twrv::web {
namespace {

constexpr const char* kMetricsUrl = "/metrics";
constexpr const char* kStatusJsonUrl = "/status.json";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kJsonType = "application/json; charset=utf-8";

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

template <typename T>
void AppendNumber(std::string& out, T n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// The length of the valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8Sequence(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    // Overlong forms and surrogates are not valid UTF-8.
    const auto c1 = static_cast<unsigned char>(n > 1 ? s[i + 1] : 0);
    if ((n == 2 && c < 0xC2) || (n == 3 && c == 0xE0 && c1 < 0xA0) ||
        (n == 3 && c == 0xED && c1 >= 0xA0) || (n == 4 && c == 0xF0 && c1 < 0x90) ||
        (n == 4 && c > 0xF4) || (n == 4 && c == 0xF4 && c1 >= 0x90)) {
        return 0;
    }
    return n;
}

// A label value: backslash, double quote and line feed escaped.
void AppendLabelValue(std::string& out, std::string_view value) {
    for (const char c : AsUtf8(value)) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
}

void AppendJsonString(std::string& out, std::string_view value) {
    out += '"';
    for (const char c : AsUtf8(value)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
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
    std::ifstream in(alerts::UnsentListPath(), std::ios::binary);
    if (!in) return 0;
    long n = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!in.eof() && line.find_first_not_of(" \t\r") != std::string::npos) ++n;
    }
    return n;
}

// One check's series, copied under the performance lock.
struct CheckSeries {
    std::string id;
    std::string name;
    std::string unit;
    bool available = false;
    bool sampled = false;
    bool failing = false;
    int64_t value = 0;
    int64_t threshold = 0;
    uint32_t failureCount = 0;
};

std::vector<CheckSeries> CheckSeriesNow() {
    std::vector<CheckSeries> out;
    auto add = [&out](const performance::CheckRecord& r, const char* kind, std::size_t n) {
        CheckSeries s;
        s.id = kind + std::to_string(n);
        s.name = r.displayName.empty() ? r.name : r.displayName;
        s.unit = r.displaySuffix;
        s.available = !r.unavailable && r.counter != 0;
        s.sampled = r.sampled;
        s.failing = r.lastFailed;
        s.value = r.lastValue;
        s.threshold = r.threshold;
        s.failureCount = r.failureCount;
        out.push_back(std::move(s));
    };
    // Held per check by the sampling thread, so this wait is short.
    std::lock_guard<std::recursive_mutex> lock(state::Locks().performance);
    const auto& table = performance::BuiltInChecks();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].enabled) add(table[i], "builtin", i + 1);
    }
    const auto& custom = performance::CustomCounters();
    out.reserve(out.size() + custom.size());
    for (std::size_t i = 0; i < custom.size(); ++i) add(custom[i], "custom", i + 1);
    return out;
}

void AppendCheckLabels(std::string& out, const char* family, const CheckSeries& s) {
    out += family;
    out += "{id=\"";
    out += s.id;
    out += "\",check=\"";
    AppendLabelValue(out, s.name);
    out += "\",unit=\"";
    AppendLabelValue(out, s.unit);
    out += "\"} ";
}

// The answer as sent: status line, headers, body.
std::string DataResponse(const char* contentType, const std::string& body,
                         std::string_view setCookie) {
    std::string r = "HTTP/1.0 200 OK\r\nContent-Type: ";
    r += contentType;
    r += "\r\nCache-Control: no-store\r\nContent-Length: ";
    AppendNumber(r, body.size());
    r += "\r\n";
    // The session cookie is a token of our own, but a header must never
    // carry a line break.
    if (!setCookie.empty() && setCookie.find_first_of("\r\n") == std::string_view::npos) {
        r += "Set-Cookie: ";
        r += setCookie;
        r += "\r\n";
    }
    r += "\r\n";
    r += body;
    return r;
}

}  // namespace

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
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

bool IsDataUrl(std::string_view url) {
    return EqualsNoCase(url, kMetricsUrl) || EqualsNoCase(url, kStatusJsonUrl);
}

std::string MetricsText() {
    const std::vector<CheckSeries> checks = CheckSeriesNow();
    std::string out;
    out.reserve(1024 + checks.size() * 5 * 96);

    AppendFamily(out, "twrv_build_info", "gauge",
                 "Version of the monitor and the computer it watches; always 1.");
    out += "twrv_build_info{version=\"";
    out += kVersionNumber;
    out += "\",computer=\"";
    AppendLabelValue(out, state::Settings().computerName);
    out += "\"} 1\n";

    AppendFamily(out, "twrv_check_value", "gauge",
                 "Last judged sample of each check, in the unit of its unit label (a delta "
                 "check's difference; 100 minus the sample for the free-percentage checks).");
    for (const CheckSeries& s : checks) {
        if (!s.sampled) continue;
        AppendCheckLabels(out, "twrv_check_value", s);
        AppendNumber(out, s.value);
        out += '\n';
    }
    AppendFamily(out, "twrv_check_threshold", "gauge", "Alert threshold of each check.");
    for (const CheckSeries& s : checks) {
        AppendCheckLabels(out, "twrv_check_threshold", s);
        AppendNumber(out, s.threshold);
        out += '\n';
    }
    AppendFamily(out, "twrv_check_failing_samples", "gauge",
                 "Failing samples counted so far towards the check's action (0 after a "
                 "passing sample).");
    for (const CheckSeries& s : checks) {
        AppendCheckLabels(out, "twrv_check_failing_samples", s);
        AppendNumber(out, s.failureCount);
        out += '\n';
    }
    AppendFamily(out, "twrv_check_failing", "gauge",
                 "1 when the check's last judged sample failed, else 0.");
    for (const CheckSeries& s : checks) {
        AppendCheckLabels(out, "twrv_check_failing", s);
        out += s.failing ? "1\n" : "0\n";
    }
    AppendFamily(out, "twrv_check_available", "gauge",
                 "1 when the check's counter is being sampled, 0 when it is unavailable.");
    for (const CheckSeries& s : checks) {
        AppendCheckLabels(out, "twrv_check_available", s);
        out += s.available ? "1\n" : "0\n";
    }

    const state::MetricsCounts counts = state::ReadMetricsCounts();
    AppendFamily(out, "twrv_alerts_raised_total", "counter",
                 "Alert records stored since the monitor started, by error type.");
    for (const auto& [type, n] : counts.alertsByType) {
        out += "twrv_alerts_raised_total{error_type=\"";
        if (const char* name = ErrorTypeName(type)) {
            out += name;
        } else {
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
    AppendJsonString(out, alerts::FormatAlertTime(platform::GetClock().Local(),
                                                  alerts::AlertDateFormat()));
    out += ",\"last_checked\":";
    AppendJsonString(out, snapshot.lastChecked);
    out += ",\"state\":";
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
            if (r.type != performance::RowType::kValue) {
                out += ",\"value\":null}";
                continue;
            }
            // The value as the page shows it: 100 minus the sample for
            // comparison 4.
            const int64_t shown =
                !r.delta && r.comparison == performance::kCompareHundredMinusBelow ? 100 - r.value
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

int SendDataAnswer(uint32_t* connection, std::string_view url, std::string_view setCookie) {
    try {
        const bool metrics = EqualsNoCase(url, kMetricsUrl);
        const std::string answer = metrics ? DataResponse(kMetricsType, MetricsText(), setCookie)
                                           : DataResponse(kJsonType, StatusJson(), setCookie);
        return twRVIP_SendText(connection, answer, ip::kSendWaitAll) == ip::kOk ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace twrv::web
