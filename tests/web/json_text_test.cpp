#include "web/json_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace vyr {
namespace {

// What the text must be: the value converted to nlohmann::json (keys in a
// std::map) and dumped compact, invalid UTF-8 replaced.
std::string sorted_copy_dump(const Json& value) {
    const nlohmann::json sorted = value;
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(CompactSortedTest, ReadsAsTheSortedCopyDumped) {
    const std::vector<Json> values = {
        nullptr,
        true,
        Json::object(),
        Json::array(),
        42,
        -7,
        std::numeric_limits<std::uint64_t>::max(),
        3.25,
        1e300,
        std::numeric_limits<double>::quiet_NaN(),
        "plain",
        "quote \" backslash \\ slash / tab \t nl \n \x01 \x7f",
        "\xC3\xA9 \xE2\x80\x94 broken \xC3 end",
        Json{{"z", 1}, {"a", 2}, {"M", 3}, {"_", 4}, {"aa", 5}, {"", 6}},
        Json{{"b", Json{{"y", Json::array({Json{{"d", 1}, {"c", 2}}, nullptr})}, {"x", Json::object()}}}, {"a", "t"}},
        Json{{"\xC3\xA9", 1}, {"e", 2}, {"quo\"te", 3}, {"\x01", 4}, {"bad\xC3", 5}, {"~", 6}},
        Json::array({Json::array(), Json::object(), Json::array({1, Json::array({2})})}),
    };
    for (const auto& v : values) EXPECT_EQ(compact_sorted(v), sorted_copy_dump(v)) << sorted_copy_dump(v);
}

TEST(CompactSortedTest, EveryByteValueAtEveryPlaceOfALongString) {
    // Long strings are scanned several bytes at a time: each byte value is
    // tried at each place of a word and in the tail, as a value and a key.
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = static_cast<char>(byte);
            for (const Json& v : {Json(text), Json{{text, 1}}})
                ASSERT_EQ(compact_sorted(v), sorted_copy_dump(v)) << "byte " << byte << " at " << at;
        }
    }
}

}  // namespace
}  // namespace vyr
