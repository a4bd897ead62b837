// Text helpers of the request path: the URL decoding, the parameter lookup
// and the parameter removal, shared by the routing, the logon and the pages.
//
// Parameter texts are "name=value" pairs joined by "&" (a "?" may also sit
// between them where a query and a POST body were joined). Names compare
// without regard to case and are found only where a parameter begins (at the
// start of the text or after "&" or "?"), so "xhPassword=" never answers for
// "hPassword".
#pragma once

#include <string>
#include <string_view>

namespace twrv::web {

// ASCII comparisons without regard to case.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Position of the first occurrence of needle, or npos.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0);

// Decodes in place: every "+" becomes a space, then every "%" followed by two
// hexadecimal digits becomes the byte they give. A "%" not followed by two
// hexadecimal digits is kept. The text is then cut at its first zero byte,
// as a request is text and ends there.
void DecodeUrlInPlace(std::string& text);

// The value of the first parameter called name: it runs to the next "&" or
// the end, and a final "?" is dropped. False when there is no such parameter.
bool GetParameterValue(std::string_view params, std::string_view name, std::string& value);

// A copy of params without the parameter called name and its value; the
// parameters around it stay separated by exactly one "&". A missing name
// gives an unchanged copy.
std::string RemoveHTTPHeader(std::string_view params, std::string_view name);

}  // namespace twrv::web
