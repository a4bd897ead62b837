// Look-up of the embedded templates and the placemarker walk.
#include "web/web_resources.h"

#include <string>

namespace twrv::web {

const std::string_view* FindWebResource(std::string_view name) {
    for (const WebResource& r : WebResources())
        if (r.name == name) return &r.text;
    return nullptr;
}

bool FillTemplate(std::string_view text, std::ostream& out,
                  const std::function<bool(std::string_view, std::ostream&)>& fill) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find("##", pos);
        if (open == std::string_view::npos) break;
        const size_t close = text.find("##", open + 2);
        if (close == std::string_view::npos) break;
        out.write(text.data() + pos, static_cast<std::streamsize>(open - pos));
        if (!fill(text.substr(open + 2, close - open - 2), out)) return false;
        pos = close + 2;
    }
    out.write(text.data() + pos, static_cast<std::streamsize>(text.size() - pos));
    return static_cast<bool>(out);
}

}  // namespace twrv::web
