#include "text/upper_case.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

namespace vyr {
namespace {

TEST(UpperCase, FollowsUnicodeCaseRules) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"qq0aaa-7", "QQ0AAA-7"},
        {"\xC3\x9F", "SS"},                           // sharp s grows
        {"stra\xC3\x9F" "e", "STRASSE"},
        {"\xC3\xA9\xC3\xBF", "\xC3\x89\xC5\xB8"},     // é ÿ -> É Ÿ
        {"\xC4\x81\xC5\x82", "\xC4\x80\xC5\x81"},     // ā ł -> Ā Ł
        {"\xCE\xB1\xCF\x82", "\xCE\x91\xCE\xA3"},     // α ς -> Α Σ
        {"\xD0\xB4\xD1\x91", "\xD0\x94\xD0\x81"},     // д ё -> Д Ё
        {"\xC3\xB7", "\xC3\xB7"},                     // ÷ has no case
        {"\xEF\xAC\x81", "FI"},                       // ligature fi
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(upper_case(in), out) << in;
}

TEST(UpperCase, InvalidBytesBecomeReplacementCharacters) {
    const std::string out = upper_case("a\xFF" "b\xE2\x82");
    EXPECT_TRUE(is_valid_utf8(out));
    EXPECT_EQ(out, "A\xEF\xBF\xBD" "B\xEF\xBF\xBD");
    EXPECT_EQ(upper_code_points("\xC0"), std::u32string(1, char32_t{0xFFFD}));
}

}  // namespace
}  // namespace vyr
