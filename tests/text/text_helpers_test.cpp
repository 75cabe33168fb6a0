/*
 * Pins down the exact text of outgoing messages, callsigns with an SSID, monitor header lines, via
 * paths and hex dumps. Nearly all cases are tables of input and full expected output, so a changed
 * blank or letter case fails. One header case passes the result of format_via straight to
 * radio_header, because the two have to agree on the blank after the path.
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

// CR LF counts as one line end, but a CR in front of it is an end of its own, so "a\r\r\n" gives
// two CRs. The closing CR is added only where the converted text does not end in one: "done\r"
// stays as it is, and empty input becomes a single CR.
TEST(ToWireText, LineEndsBecomeOneCrAndTheTextEndsInCr) {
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

// A number other than zero is written under either setting. An empty callsign is not refused and
// still gets its suffix, "-2".
TEST(CallWithSsid, TheSsidFollowsADashAndZeroOnlyWhenAskedFor) {
    struct Case {
        std::string_view callsign;
        unsigned ssid;
        ZeroSsid zero;
        std::string expected;
    };
    const Case cases[] = {
        {"QQ0AAA", 0, ZeroSsid::Omitted, "QQ0AAA"},
        {"QQ0AAA", 7, ZeroSsid::Omitted, "QQ0AAA-7"},
        {"qq0aaa", 15, ZeroSsid::Omitted, "qq0aaa-15"},  // the case is the caller's
        {"QQ0AAA", 0, ZeroSsid::Written, "QQ0AAA-0"},
        {"QQ0AAA", 3, ZeroSsid::Written, "QQ0AAA-3"},
        {"", 2, ZeroSsid::Omitted, "-2"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_with_ssid(c.callsign, c.ssid, c.zero), c.expected) << c.callsign;
    // The appending form must keep what the line already holds.
    std::string line = "from ";
    append_call_with_ssid(line, "QQ0B", 1);
    EXPECT_EQ(line, "from QQ0B-1");
}

// Only the Kiss form writes "fm". The path goes in as given, so the word "via" appears only when
// the caller's text brings it, and an empty path leaves no second blank.
TEST(RadioHeader, EachFormWithAndWithoutAPath) {
    struct Case {
        RadioHeaderForm form;
        std::string_view via;
        std::string expected;
    };
    const Case cases[] = {
        {RadioHeaderForm::Kiss, "", "radio: fm QQ0A-1 to QQ0B ctl UI+ pid=F0(Text) len 5"},
        {RadioHeaderForm::Kiss, "via QQ0C* QQ0D", "radio: fm QQ0A-1 to QQ0B via QQ0C* QQ0D ctl UI+ pid=F0(Text) len 5"},
        // format_via ends its path with a blank; it is not doubled.
        {RadioHeaderForm::Kiss, "via QQ0C QQ0D ", "radio: fm QQ0A-1 to QQ0B via QQ0C QQ0D ctl UI+ pid=F0(Text) len 5"},
        {RadioHeaderForm::Agw, "", "radio: QQ0A-1 to QQ0B ctl UI+ pid=F0(Text) len 5"},
        {RadioHeaderForm::Agw, "QQ0C,QQ0D", "radio: QQ0A-1 to QQ0B QQ0C,QQ0D ctl UI+ pid=F0(Text) len 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(radio_header(c.form, "QQ0A-1", "QQ0B", c.via, "UI+ pid=F0(Text)", 5), c.expected) << c.via;
    // This control text has no pid part, and a length of zero is still written.
    EXPECT_EQ(radio_header(RadioHeaderForm::Kiss, "QQ0A", "QQ0B", format_via(std::vector<std::string>{"qq0c"}),
                           "SABM+", 0),
              "radio: fm QQ0A to QQ0B via QQ0C ctl SABM+ len 0");
    // The control text in pieces is written as they join, nothing between them.
    EXPECT_EQ(radio_header(RadioHeaderForm::Kiss, "QQ0A", "QQ0B", "", {"I N(S)=", "3", " N(R)=", "5", "", " pid=F0(Text)"},
                           6),
              "radio: fm QQ0A to QQ0B ctl I N(S)=3 N(R)=5 pid=F0(Text) len 6");
}

// The line end must survive: nothing is trimmed or converted.
TEST(CopyString, SameBytes) { EXPECT_EQ(copy_string("reason\r\n"), "reason\r\n"); }

// A run of commas and white space separates once and yields no empty entries, so " , ,, " gives an
// empty list.
TEST(ParseVia, SplitsAtCommasAndWhiteSpaceAndUpperCases) {
    struct Case {
        std::string input;
        std::vector<std::string> expected;
    };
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

// Digits are upper case and padded, with no blank after the last byte. A string view is dumped
// like a byte vector.
TEST(HexDump, TwoDigitsPerByteSingleBlanks) {
    const std::vector<std::uint8_t> bytes{0x00, 0x9A, 0xF0};
    EXPECT_EQ(hex_dump(bytes), "00 9A F0");
    EXPECT_EQ(hex_dump(std::string_view("\x0A", 1)), "0A");
    EXPECT_EQ(hex_dump(std::string_view()), "");
}

}  // namespace
}  // namespace vyr
