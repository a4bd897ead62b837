// JSON string contents: what must be escaped is escaped, valid UTF-8 is
// kept, and every byte that is not valid UTF-8 becomes U+FFFD.
#include "platform/json_text.h"

#include <gtest/gtest.h>

namespace twrv::platform {
namespace {

TEST(JsonTextTest, EscapesAndRepairsTheText) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text 123", "plain text 123"},
        {"say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye"},
        {"a\nb\rc\td\be\ff", "a\\nb\\rc\\td\\be\\ff"},
        {std::string("nul\0x\x1f\x7f", 7), "nul\\u0000x\\u001f\\u007f"},
        // Valid sequences of two, three and four bytes stay.
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // Latin-1 bytes, a lone continuation byte, a cut sequence at the end.
        {"caf\xE9!", "caf" + fffd + "!"},
        {"\x80x", fffd + "x"},
        {"end\xE2\x82", "end" + fffd + fffd},
        // Overlong forms, a surrogate and a code point above U+10FFFF.
        {"\xC0\xAF", fffd + fffd},
        {"\xE0\x80\xAF", fffd + fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string out = "[";
        AppendJsonStringContents(out, c.in);
        EXPECT_EQ(out, "[" + c.out) << c.in;
    }
}

}  // namespace
}  // namespace twrv::platform
