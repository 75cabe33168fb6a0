#include "web/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vyr {
namespace {

// What the text must be: the value copied into the library's sorted form
// and written by it, compact, with invalid UTF-8 replaced.
std::string reference(const Json& value) {
    const nlohmann::json sorted = value;
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonTextTest, WritesWhatTheLibrarysSortedFormWrites) {
    Json unsorted_nested = Json::object();
    unsorted_nested["zeta"] = 1;
    unsorted_nested["Alpha"] = Json{{"b", 2}, {"a", Json::array({Json{{"y", 1}, {"x", 2}}, Json::object()})}};
    unsorted_nested["\xC3\xA9t\xC3\xA9"] = "accent key";
    unsorted_nested["a\"quote"] = "key with a quote";
    unsorted_nested[""] = nullptr;
    const Json cases[] = {
        Json("plain ASCII with / and ~ and \x7F"),
        Json("quote \" and backslash \\ and controls \t\n\r\b\f\x01\x1F"),
        Json("UTF-8 \xC3\xA9\xE2\x80\x94\xF0\x9F\x93\xA1"),
        Json("invalid \xFF\xC3 bytes \xE2\x80"),
        Json(""),
        Json(true), Json(false), Json(nullptr),
        Json(0), Json(-3), Json(std::numeric_limits<std::uint64_t>::max()), Json(std::numeric_limits<std::int64_t>::min()),
        Json(1.5), Json(-0.0), Json(1e300), Json(0.1),
        Json::array(), Json::object(),
        Json::array({1, "two", nullptr, Json::array({Json::array()})}),
        unsorted_nested,
        Json{{"ok", true}, {"value", Json{{"lines", Json::array({"MSG#  ST SIZE", "end of messages"})}, {"hangup", false}}}},
    };
    for (const auto& value : cases) EXPECT_EQ(compact_sorted(value), reference(value)) << reference(value);
}

TEST(JsonTextTest, EveryByteValueAtEveryPlaceOfALongString) {
    // Long strings are scanned several bytes at a time: each byte value is
    // tried at each place of a word and in the tail.
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = static_cast<char>(byte);
            const Json value(text);
            ASSERT_EQ(compact_sorted(value), reference(value)) << "byte " << byte << " at " << at;
        }
    }
}

}  // namespace
}  // namespace vyr
