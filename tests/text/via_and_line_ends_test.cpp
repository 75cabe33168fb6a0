/*
 * Checks how a list of path entries is written as via text, and how CR LF pairs are reduced to
 * line feeds.
 */
#include <gtest/gtest.h>

#include "text/packet_text.h"

namespace vyr {
namespace {

// An empty list gives no "via" at all, but an empty entry still gets its blank, hence two blanks.
TEST(FormatVia, UpperCasedTextsEachFollowedByABlank) {
    struct Case {
        std::vector<std::string> digis;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"qq0ccc-2"}, "via QQ0CCC-2 "},
        {{"QQ0CCC", "wide2-1"}, "via QQ0CCC WIDE2-1 "},
        {{""}, "via  "},
        {{"stra\xC3\x9F" "e"}, "via STRASSE "},
    };
    for (const auto& c : cases) EXPECT_EQ(format_via(c.digis), c.expected);
}

// In "\r\r\n" only the second CR belongs to a pair; the first stays.
TEST(CrlfToLf, OnlyPairsBecomeLineFeeds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\rb"},
        {"a\r\r\nb\n", "a\r\nb\n"},
        {"\r\n\r\n", "\n\n"},
        {"\r", "\r"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(crlf_to_lf(in), out);
}

}  // namespace
}  // namespace vyr
