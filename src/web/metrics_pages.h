// Machine-readable answers of the web server, beside the pages:
//
//   "/metrics"      the Prometheus text exposition format (version 0.0.4):
//                   each check's last judged sample, threshold, failing
//                   samples and state; alerts raised by error type; failed
//                   alert channels; the unsent list's length; web requests
//                   and busy workers; build information.
//   "/status.json"  the current status page's content as JSON.
//
// Both are read-only and pass the access list and the logon gate like the
// report pages (the routing calls them after both). The check series come
// from what the sampling thread judged last (under the performance lock,
// which it holds only per check), so a scrape never collects a sample of
// its own; the JSON is gathered like the status page, with a fresh sample.
// See docs/metrics.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace twrv::web {

// Whether url names one of these answers (exact path, any letter case).
bool IsDataUrl(std::string_view url);

// The Prometheus text and the status JSON.
std::string MetricsText();
std::string StatusJson();

// The whole answer for url: "200" with its content type and length (and the
// Set-Cookie text when given), then the text ("" when it cannot be built).
std::string DataAnswerText(std::string_view url, std::string_view setCookie);

// Text as UTF-8: valid UTF-8 sequences are kept, any other byte is read as
// Latin-1 (the settings are single-byte text). For label values and JSON.
std::string AsUtf8(std::string_view text);

}  // namespace twrv::web
