/*
 * Compares the texts a monitor shows for AX.25 frames with exact strings: control field names,
 * callsigns and digipeater paths, information bytes, and the radio header line that joins them.
 * The functions keep no state between calls, so each table row stands alone, and a change in
 * spacing, letter case or an omitted part fails a row.
 */
#include "ax25/monitor_text.h"

#include <gtest/gtest.h>

#include "support/frame_bytes.h"

namespace vyr {
namespace {

using test::Bytes;

TEST(MonitorText, ControlNames) {
    // An I-frame's name gives N(S) before N(R), the reverse of their place in the byte: 0x3A holds
    // N(R) 1, the poll bit and N(S) 5, so it reads "I51+". The sign is the poll/final bit.
    const std::vector<std::pair<std::uint8_t, std::string>> cases = {
        {0x00, "I00-"},  {0x3A, "I51+"},  {0xA4, "I25-"},  {0xEE, "I77-"}, {0xFE, "I77+"},  {0x41, "RR2-"},
        {0xB1, "RR5+"},  {0x05, "RNR0-"}, {0x09, "REJ0-"}, {0x39, "REJ1+"}, {0x0D, "SREJ0-"},
        {0x03, "UI-"},   {0x13, "UI+"},   {0x2F, "SABM-"}, {0x3F, "SABM+"}, {0x6F, "SABME-"},
        {0x7F, "SABME+"}, {0x53, "DISC+"}, {0x0F, "DM-"},  {0x1F, "DM+"},   {0x73, "UA+"},
        {0x87, "FRMR-"}, {0xAF, "XID-"},  {0xBF, "XID+"},  {0xE3, "?-"},    {0xF3, "?+"},
        {0x07, "?-"},
    };
    for (const auto& [control, name] : cases) EXPECT_EQ(control_name(control), name) << int(control);
}

TEST(MonitorText, CallsignAndDigipeaterTexts) {
    EXPECT_EQ(callsign_text("qq0aaa", 0), "QQ0AAA");
    EXPECT_EQ(callsign_text("QQ0AAA", 7), "QQ0AAA-7");
    // Unlike callsign_text, format_callsign keeps the letter case; its flag adds the "*" of a
    // digipeater that has repeated the frame.
    EXPECT_EQ(format_callsign("qq0ccc", 2, true), "qq0ccc-2*");
    EXPECT_EQ(format_callsign("QQ0CCC", 0, false), "QQ0CCC");

    const std::vector<Ax25Address> via{{"QQ0CCC", 2, true}, {"wide1", 1, false}};
    EXPECT_EQ(via_text(via), "via QQ0CCC-2* wide1-1");
    EXPECT_EQ(via_text({}), "");
    EXPECT_EQ(digi_texts(via), (std::vector<std::string>{"QQ0CCC-2*", "wide1-1"}));
}

TEST(MonitorText, InfoText) {
    struct Case {
        Bytes in;
        std::string out;
    };
    // Validity is judged over the whole buffer. One bad byte turns off UTF-8 for all of it, so the
    // good pair C3 A9 becomes two dots when a stray C3 follows.
    const std::vector<Case> cases = {
        {{}, ""},
        {test::from_hex("41 80 0D 0A"), "A\xC2\xB7\r\n"},
        {test::text_of("caf\xC3\xA9"), "caf\xC3\xA9"},          // valid UTF-8 unchanged
        {test::text_of("a\x01\x0B" "b"), "a\x01\x0B" "b"},       // control chars of valid text kept
        {test::from_hex("09 0B 0C 7F FF 41"), "\t\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7" "A"},
        {test::from_hex("C3 A9 C3"), "\xC2\xB7\xC2\xB7\xC2\xB7"},  // invalid: every byte on its own
    };
    for (const auto& c : cases) EXPECT_EQ(info_text(c.in), c.out);
}

TEST(MonitorText, RadioHeaderLine) {
    struct Case {
        std::vector<Ax25Address> via;
        std::uint8_t control;
        std::uint8_t pid;
        std::size_t len;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"QQ0CCC", 0, true}}, 0x03, 0xF0, 5,
         "radio: fm QQ0AAA-1 to QQ0BBB via QQ0CCC* ctl UI- pid=F0(Text) len 5"},
        {{}, 0x71, 0xF0, 0, "radio: fm QQ0AAA-1 to QQ0BBB ctl RR3+ len 0"},
        {{}, 0xE3, 0xF0, 2, "radio: fm QQ0AAA-1 to QQ0BBB ctl ?- E3 len 2"},
        {{}, 0x20, 0x08, 3, "radio: fm QQ0AAA-1 to QQ0BBB ctl I01- pid=08 len 3"},
        {{{"a", 0, false}, {"B", 15, false}}, 0x13, 0xCC, 0,
         "radio: fm QQ0AAA-1 to QQ0BBB via a B-15 ctl UI+ pid=CC len 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(radio_header_line("QQ0AAA-1", "QQ0BBB", c.via, control_name(c.control), c.control,
                                    c.pid, c.len),
                  c.expected);
}

}  // namespace
}  // namespace vyr
