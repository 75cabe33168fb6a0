/*
 * Checks the text helpers for packets with tables of input and expected output: turning text into
 * its wire form, splitting a digipeater path, and dumping bytes as hex. They are plain function
 * calls with no shared state, so a new case is just another row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/packet_text.h"

namespace vyr {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(ToWireText, LineEndsBecomeOneCrAndTheTextEndsInCr) {
    // A CR LF pair counts as one line end, so "a\r\r\n" gives two CRs, not three. The closing CR
    // is added only when the text does not already end in one.
    const std::vector<TextCase> cases = {
        {"", "\r"},
        {"hello", "hello\r"},
        {"a\nb", "a\rb\r"},
        {"a\r\nb\r\n", "a\rb\r"},
        {"a\n\n", "a\r\r"},
        {"a\r\r\n", "a\r\r"},
        {"done\r", "done\r"},
        {"lone\rcr", "lone\rcr\r"},
        {"tab\tand\x01", "tab\tand\x01\r"},
        {"caf\xC3\xA9\n\xF0\x9F\x93\xA1", "caf\xC3\xA9\r\xF0\x9F\x93\xA1\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_wire_text(c.input), c.expected) << c.input;
}

TEST(CopyString, SameBytes) { EXPECT_EQ(copy_string("reason\r\n"), "reason\r\n"); }

TEST(ParseVia, SplitsAtCommasAndWhiteSpaceAndUpperCases) {
    struct Case {
        std::string input;
        std::vector<std::string> expected;
    };
    // Some literals are split, as in "\x80" "b", because a hex escape swallows every hex digit
    // after it and the letters b, c and e are hex digits.
    const std::vector<Case> cases = {
        {"", {}},
        {"wide1-1, wide2-1", {"WIDE1-1", "WIDE2-1"}},
        {",,RELAY  WIDE,", {"RELAY", "WIDE"}},
        {" , ,, ", {}},
        {"relay\twide", {"RELAY", "WIDE"}},
        {"relay\xC2\xA0wide", {"RELAY", "WIDE"}},       // no-break space
        {"a\xE3\x80\x80" "b\xE2\x80\x82" "c", {"A", "B", "C"}},  // ideographic and en space
        {"stra\xC3\x9F" "e", {"STRASSE"}},              // one character may become several
        {"\xC3\xA9t\xC3\xA9", {"\xC3\x89T\xC3\x89"}},
        {"wide*,wide", {"WIDE*", "WIDE"}},              // no interpretation, no dedup
        {"wide,wide", {"WIDE", "WIDE"}},
        {"bad\xFFvia", {"BAD\xEF\xBF\xBDVIA"}},         // an invalid byte reads as U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(parse_via(c.input), c.expected) << c.input;
}

TEST(HexDump, TwoDigitsPerByteSingleBlanks) {
    const std::vector<std::uint8_t> bytes{0x00, 0x9A, 0xF0};
    EXPECT_EQ(hex_dump(bytes), "00 9A F0");
    EXPECT_EQ(hex_dump(std::string_view("\x0A", 1)), "0A");
    EXPECT_EQ(hex_dump(std::string_view()), "");
}

}  // namespace
}  // namespace vyr
