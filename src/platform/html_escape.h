// HTML escaping of the texts the web pages show. It lives here, below every
// subsystem, because both the web server and the performance content of its
// pages write HTML, and neither may include the other's helpers.
#pragma once

#include <string>
#include <string_view>

namespace twrv::platform {

// text with &, <, >, " and ' as character references, safe inside an element
// and inside a quoted attribute value.
std::string HtmlEscape(std::string_view text);

}  // namespace twrv::platform
