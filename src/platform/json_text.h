// Text for the inside of a JSON string, for the alert-engine files that send
// JSON: every value placed between the quotes of a JSON body goes through
// here, so that a quote, a backslash or a line break in an alert's title or
// message cannot end the string or break the document.
#pragma once

#include <string>
#include <string_view>

namespace twrv::platform {

// Appends text as the contents of a JSON string (no surrounding quotes):
// '"' and '\' escaped, \b \f \n \r \t by their short forms, every other
// character below 0x20 and 0x7f as \u00XX. Valid UTF-8 is kept as it is;
// each byte that is not part of a valid sequence (overlong forms and
// surrogates included) becomes U+FFFD.
void AppendJsonStringContents(std::string& out, std::string_view text);

}  // namespace twrv::platform
