#include "text/json_string.h"

#include <gtest/gtest.h>

#include "text/json.h"
#include "text/utf8.h"

namespace vyr {
namespace {

// Hand-written payloads must read as the library's own text of the same
// value, including text from the air that is not UTF-8 (replaced first, as
// the monitor always showed it).
TEST(JsonStringTest, WritesWhatTheLibraryDumpsOfTheLossyText) {
    const std::vector<std::string> texts = {
        "",
        "plain text, the common case",
        "quote \" backslash \\ slash / tab \t nl \n cr \r bell \x07 del \x7f",
        std::string("nul \0 inside", 12),
        "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\xA1",
        "cut short \xC3",
        "\xFF\xFE lone bytes \x80",
        "overlong \xC0\xAF and surrogate \xED\xA0\x80",
        "\xE2\x80 two of three then \"quote\"",
    };
    for (const auto& text : texts) {
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(out, Json(utf8_lossy(text)).dump()) << text;
    }
}

// The longest escapes, the replacement of invalid sequences and the
// quotes: none makes the text longer than its bound.
TEST(JsonStringTest, SizeBoundIsNeverShort) {
    const std::vector<std::string> texts = {
        "",
        "QQ0AAA>QQ0BBB: plain text, the common case",
        "quote \" and backslash \\",
        std::string(64, '\x01'),
        std::string("nul \0 inside", 12),
        "\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\xA1",
        "\xFF\xFE lone bytes \x80 and cut short \xC3",
        "\xFF",
    };
    for (const auto& text : texts) {
        std::string out;
        append_json_string(out, text);
        EXPECT_GE(json_string_size_bound(text), out.size()) << text;
    }
}

TEST(JsonStringTest, AppendsToWhatIsThere) {
    std::string out = "[";
    append_json_string(out, "a");
    out += ',';
    append_json_string(out, "b\n");
    EXPECT_EQ(out, "[\"a\",\"b\\n\"");
}

}  // namespace
}  // namespace vyr
