// Page templates and HTML fragments built into the monitor.
//
// Every file under src/web/templates is compiled into the library (see
// embed_resources.cmake), so a page never depends on a template file that an
// administrator could have edited or removed. The replaceable header and
// footer files of the HTML directory are the place for local changes.
//
// A template marks the places a builder fills with "##NAME##".
#pragma once

#include <functional>
#include <ostream>
#include <string_view>
#include <vector>

namespace twrv::web {

struct WebResource {
    std::string_view name;  // file name under templates/
    std::string_view text;
};

// Every embedded file, sorted by name.
const std::vector<WebResource>& WebResources();

// The text of the named resource, or nullptr when there is none.
const std::string_view* FindWebResource(std::string_view name);

// Copies a template to out; at each "##NAME##", in the order they occur, it
// calls fill(NAME, out). fill returns false to stop (a write failed); the
// result is then false. A lone "##" without a closing pair is copied as it is.
bool FillTemplate(std::string_view text, std::ostream& out,
                  const std::function<bool(std::string_view name, std::ostream& out)>& fill);

}  // namespace twrv::web
