// libFuzzer target for the initialisation-file reader: any bytes must parse
// without a fault, and what the writer makes of the parse must read back the
// same way (a serialised document parses to the same keys and values).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ini.h"

namespace ini = twrv::platform::ini;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ini::Document doc = ini::Document::Parse(text);
    const std::string again = doc.Serialize();
    const ini::Document reparsed = ini::Document::Parse(again);

    for (const std::string& section : doc.SectionNames()) {
        const auto a = doc.SectionEntries(section);
        const auto b = reparsed.SectionEntries(section);
        if (a.size() != b.size()) std::abort();
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].key != b[i].key || a[i].value != b[i].value) std::abort();
            const std::string* found = doc.Find(section, a[i].key);
            if (!found) std::abort();
        }
        (void)ini::ParseInt(a.empty() ? std::string_view() : std::string_view(a[0].value));
    }

    // Edits use the first bytes as names and values; accepted ones must read back.
    const size_t cut = size / 3;
    const std::string section(text.substr(0, cut / 2));
    const std::string key(text.substr(cut / 2, cut - cut / 2));
    const std::string value(text.substr(cut, cut));
    if (doc.Set(section, key, value)) {
        const ini::Document after = ini::Document::Parse(doc.Serialize());
        if (!after.Find(section, key)) std::abort();
    }
    doc.Remove(section, key);
    doc.ReplaceSection(section, {{key, value}, {"Fixed", value}});
    doc.RemoveSection(section);
    std::string record;
    (void)ini::FormatRecord(section, {{key, value}}, record);
    return 0;
}
