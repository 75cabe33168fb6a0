/*
 * Checks UTF-8 validation and the repair that puts U+FFFD in place of invalid bytes, with one
 * table giving both answers for each input.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(Utf8, ValidityAndLossyRepair) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // The number of replacements matters too: a sequence cut short counts once, so E2 82 gives
    // one, while the bytes of a surrogate count singly, so ED A0 80 gives three.
    const std::vector<Case> cases = {
        {"", true, ""},
        {"plain ASCII", true, "plain ASCII"},
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x93\xA1", true, "\xF0\x9F\x93\xA1"},
        {"a\xFF" "b", false, "a" + fffd + "b"},
        {"\xC0\xAF", false, fffd + fffd},                 // overlong
        {"\xED\xA0\x80", false, fffd + fffd + fffd},      // surrogate
        {"\xE2\x82", false, fffd},                        // truncated at end
        {"\xE2\x82x", false, fffd + "x"},
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
    }
}

}  // namespace
}  // namespace vyr
