/*
 * Checks the AX.25 encoder and parser against literal bytes and then against each other. Address
 * blocks are seven bytes long: six characters shifted left by one bit, then a byte with the SSID
 * and flag bits. The builder tests compare its output as hex text, while the parser tests go the
 * other way and turn such text into bytes through from_hex. The round trip joins both directions,
 * but an error shared by them would pass it, so the literal cases must stay.
 */
#include "ax25/ax25.h"

#include <gtest/gtest.h>

#include "text/packet_text.h"

namespace vyr {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(std::span<const std::uint8_t> b) { return hex_dump(b); }

// Moves in steps of three: two digits and one separator, which is skipped unchecked. The last pair
// needs no separator after it, and a lone last digit is ignored. std::stoi throws if a pair does
// not start with a number.
Bytes from_hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 2 <= text.size(); i += 3)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(Ax25EncodeCallsign, AddressBytes) {
    struct Case {
        std::string call;
        std::uint8_t ssid;
        bool c_or_h;
        bool extension;
        std::string expected;
    };
    // The last byte is 0x60 plus the SSID shifted left by one, with 0x80 for the C or H bit and
    // 0x01 for the extension bit. SSID 3 with C gives 0x60 + 0x06 + 0x80 = E6; SSID 12 with
    // extension gives 0x60 + 0x18 + 0x01 = 79. Short calls are filled with blanks, which appear as
    // 40 after the shift.
    const std::vector<Case> cases = {
        {"qq0aaa", 3, true, false, "A2 A2 60 82 82 82 E6"},
        {"QQ0B", 12, false, true, "A2 A2 60 84 40 40 79"},
        {"", 0, false, false, "40 40 40 40 40 40 60"},
        {"QQ0AAAXYZ", 0, false, false, "A2 A2 60 82 82 82 60"},  // cut to six
        {"QQ0AAA", 17, false, false, "A2 A2 60 82 82 82 62"},    // SSID 17 -> 1
        {"QQ0AAA", 15, true, true, "A2 A2 60 82 82 82 FF"},
        // Upper-cased by Unicode rules before the cut: sharp s becomes SS.
        {"a\xC3\x9F", 0, false, false, "82 A6 A6 40 40 40 60"},
        // A code point above 0x7F is doubled modulo 256 (É = 0xC9).
        {"\xC3\xA9", 0, false, false, "92 40 40 40 40 40 60"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(encode_callsign(c.call, c.ssid, c.c_or_h, c.extension)), c.expected) << c.call;
}

TEST(Ax25BuildFrame, UiFrameWithoutDigipeaters) {
    const Bytes info{0x68, 0x69};
    const auto frame = build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, info, {});
    // E0 is the destination with its command bit set; 63 is the source with SSID 1 and the
    // extension bit, as no further address follows. Control 13 is UI with the poll bit, followed
    // by PID F0 and the two information bytes.
    EXPECT_EQ(hex(frame), "A2 A2 60 82 82 82 E0 A2 A2 60 84 84 84 63 13 F0 68 69");
}

TEST(Ax25BuildFrame, DigipeatersCarryTheExtensionBitOnTheLast) {
    const std::vector<std::string> digis{"QQ0CCC-2", "qq0ddd"};
    // Digipeaters bring their SSID inside the string, unlike source and destination, which have it
    // as a separate argument.
    const auto frame = build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, {}, digis);
    // Four address blocks, one control byte and one PID byte make 30; there is no information.
    ASSERT_EQ(frame.size(), 4u * 7 + 2);
    EXPECT_EQ(frame[13], 0x62);  // source: extension clear, C clear
    EXPECT_EQ(hex(std::span(frame).subspan(14, 7)), "A2 A2 60 86 86 86 64");
    EXPECT_EQ(hex(std::span(frame).subspan(21, 7)), "A2 A2 60 88 88 88 61");
    EXPECT_EQ(frame[28], 0x13);
    EXPECT_EQ(frame[29], 0xF0);
}

TEST(Ax25BuildFrame, CommandAndResponseBitsAndPid) {
    struct Case {
        std::uint8_t control;
        bool command;
        bool has_pid;
    };
    // A PID byte is expected for an I-frame (0x20, lowest bit clear) and for UI (0x03). The other
    // controls end the frame right after the control byte.
    const std::vector<Case> cases = {
        {ctl_disc_poll, true, false}, {0x20, true, true},        {ctl_ua_final, false, false},
        {0x03, true, true},           {ctl_rr(3, true), false, false}, {ctl_dm(false), false, false},
    };
    for (const auto& c : cases) {
        const auto frame = build_frame("QQ0AAA", 0, "QQ0BBB", 0, c.control, {}, {}, c.command);
        ASSERT_EQ(frame.size(), c.has_pid ? 16u : 15u);
        // The two C bits are opposites: a command sets the one in the destination (byte 6), a
        // response the one in the source (byte 13).
        EXPECT_EQ(frame[6] & 0x80, c.command ? 0x80 : 0) << int(c.control);
        EXPECT_EQ(frame[13] & 0x80, c.command ? 0 : 0x80) << int(c.control);
        EXPECT_EQ(frame[14], c.control);
        if (c.has_pid) {
            EXPECT_EQ(frame[15], 0xF0);
        }
    }
}

TEST(Ax25BuildFrame, ControlBytesOfTheStation) {
    // The receive number comes first and goes into the top three bits, the send number into bits 1
    // to 3: 5 << 5 is A0, 2 << 1 is 04, together A4.
    EXPECT_EQ(ctl_iframe(5, 2), 0xA4);
    EXPECT_EQ(ctl_rr_poll(2), 0x51);
    // The poll or final bit is 0x10, so the two RR results for 3 differ by exactly that: 0x71
    // against 0x61.
    EXPECT_EQ(ctl_rr(3, true), 0x71);
    EXPECT_EQ(ctl_rr(3, false), 0x61);
    EXPECT_EQ(ctl_rej(1, true), 0x39);
    EXPECT_EQ(ctl_dm(true), 0x1F);
    EXPECT_EQ(ctl_dm(false), 0x0F);
}

TEST(Ax25ParseCallsign, SplitsAtTheFirstHyphen) {
    struct Case {
        std::string in;
        std::string call;
        std::uint8_t ssid;
    };
    // What follows the first hyphen must be a number from 0 to 255 as a whole, with an optional
    // plus sign. A value above 15 is lowered to 15, so 20 and 255 both give 15, whereas 256 does
    // not fit and gives 0. A second hyphen makes the rest unreadable: "1-2" gives SSID 0, yet the
    // call is still cut at the first hyphen. Case and blanks in the call are left alone.
    const std::vector<Case> cases = {
        {"QQ0AAA-7", "QQ0AAA", 7},  {"QQ0AAA-+3", "QQ0AAA", 3}, {"QQ0AAA-20", "QQ0AAA", 15},
        {"QQ0AAA-300", "QQ0AAA", 0}, {"QQ0AAA-", "QQ0AAA", 0},  {"QQ0AAA-x", "QQ0AAA", 0},
        {"QQ0AAA-1-2", "QQ0AAA", 0}, {"qq0aaa", "qq0aaa", 0},   {"QQ0AAA-+", "QQ0AAA", 0},
        {"QQ0AAA--3", "QQ0AAA", 0},  {"QQ0AAA-255", "QQ0AAA", 15}, {"QQ0AAA-256", "QQ0AAA", 0},
        {"QQ0AAA-007", "QQ0AAA", 7}, {"QQ0AAA- 3", "QQ0AAA", 0}, {" qq0a -4", " qq0a ", 4},
        {"", "", 0},                 {"-5", "", 5},
    };
    for (const auto& c : cases) {
        const auto [call, ssid] = parse_callsign(c.in);
        EXPECT_EQ(call, c.call) << c.in;
        EXPECT_EQ(ssid, c.ssid) << c.in;
    }
}

TEST(Ax25ParseFrame, TooShortOrIncompleteIsNone) {
    // One byte short of the minimum: two address blocks take 14 bytes and the control byte needs a
    // fifteenth.
    const Bytes two_addresses = from_hex("A2 A2 60 82 82 82 E0 A2 A2 60 84 84 84 63");
    EXPECT_FALSE(parse_ax25_frame(two_addresses).has_value());  // 14 bytes
    EXPECT_FALSE(parse_ax25_frame(Bytes{}).has_value());
    EXPECT_FALSE(parse_ax25_frame(Bytes{0x01}).has_value());

    // 15 bytes whose first block already ends the field: one address only.
    Bytes one_address = from_hex("A2 A2 60 82 82 82 E1 A2 A2 60 84 84 84 63 03");
    EXPECT_FALSE(parse_ax25_frame(one_address).has_value());

    // 21 bytes of addresses without any extension bit and nothing after them.
    Bytes no_end(21, 0x82);
    EXPECT_FALSE(parse_ax25_frame(no_end).has_value());

    // 70 address bytes with no extension bit are all taken as addresses; with
    // nothing after them there is no control byte.
    EXPECT_FALSE(parse_ax25_frame(Bytes(70, 0x60)).has_value());
}

TEST(Ax25ParseFrame, MinimalFrameHasEmptyInfo) {
    const auto f = parse_ax25_frame(from_hex("A2 A2 60 82 82 82 E0 A2 A2 60 84 84 84 63 73"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->dest, "QQ0AAA");
    EXPECT_EQ(f->source, "QQ0BBB");
    EXPECT_EQ(f->dest_ssid, 0);
    EXPECT_EQ(f->source_ssid, 1);
    // The source SSID byte is 0x63: its top bit is clear, and (0x63 >> 1) & 0x0F gives SSID 1.
    EXPECT_EQ(f->source_c, 0);
    EXPECT_EQ(f->control, 0x73);
    // The frame has no PID byte; the parser reports 0xF0 in its place.
    EXPECT_EQ(f->pid, 0xF0);
    EXPECT_TRUE(f->info.empty());
    EXPECT_TRUE(f->via.empty());
}

TEST(Ax25ParseFrame, RoundTripsBuiltFrames) {
    const std::vector<std::string> digis{"QQ0CCC-2", "qq0ddd"};
    const Bytes info{'h', 'i'};
    // Lower-case calls come back in upper case because the encoder converts them. Passing false
    // for command makes this a response, so source_c is 1 in the expected frame.
    const auto f = parse_ax25_frame(build_frame("qq0aaa", 3, "QQ0BBB", 9, 0x20, info, digis, false));
    ASSERT_TRUE(f);
    // Braces fill the members in declaration order: after info come source_c 1, dest_ssid 3,
    // source_ssid 9, control and PID. Reordering members of Ax25Frame would silently change what
    // this compares.
    const Ax25Frame expected{"QQ0AAA", "QQ0BBB", {{"QQ0CCC", 2, false}, {"QQ0DDD", 0, false}},
                             info, 1, 3, 9, 0x20, 0xF0};
    EXPECT_EQ(*f, expected);
}

TEST(Ax25ParseFrame, AddressBytesOutsideTheRangeDisappear) {
    struct Case {
        std::string block;
        std::string call;
    };
    // Characters are recovered by shifting right by one bit. 00, 3F, FE and FF become 00, 1F, 7F
    // and 7F, which are dropped instead of failing the frame, and the remaining characters close
    // up. 40 becomes a blank and is trimmed at either end, so six of them leave an empty call in a
    // frame that still parses.
    const std::vector<Case> cases = {
        {"A2 00 A2 60 82 3F", "QQ0A"},
        {"A2 FE A2 FF 60 82", "QQ0A"},
        {"A2 A2 60 82 40 40", "QQ0A"},  // trailing blanks removed
        {"40 A2 A2 60 82 40", "QQ0A"},  // leading blank removed
        {"40 40 40 40 40 40", ""},
        {"C2 C2 C2 C2 C2 C2", "aaaaaa"},  // lower case kept as received
    };
    for (const auto& c : cases) {
        // The block supplies the six destination characters; E0 is that address's SSID byte, and
        // the rest is a valid source and control.
        auto bytes = from_hex(c.block + " E0 A2 A2 60 84 84 84 63 03");
        const auto f = parse_ax25_frame(bytes);
        ASSERT_TRUE(f) << c.block;
        EXPECT_EQ(f->dest, c.call) << c.block;
    }
}

TEST(Ax25ParseFrame, PidAndInformationByControl) {
    struct Case {
        std::string tail;  // bytes after the address field
        std::uint8_t control;
        std::uint8_t pid;
        std::string info;
    };
    const std::vector<Case> cases = {
        {"A4", 0xA4, 0xF0, ""},              // I-frame, control is the last byte
        {"A4 CF", 0xA4, 0xCF, ""},           // I-frame with PID only
        {"03 F0 41 42", 0x03, 0xF0, "AB"},   // UI
        {"13 CF 41", 0x13, 0xCF, "A"},       // UI with P and NET/ROM PID
        {"71 41 42", 0x71, 0xF0, "AB"},      // RR followed by bytes: all information
        {"3F", 0x3F, 0xF0, ""},              // SABM
    };
    for (const auto& c : cases) {
        // The 63 before the tail has the extension bit set and ends the address field, so the
        // tail's first byte is the control.
        const auto f = parse_ax25_frame(from_hex("A2 A2 60 82 82 82 E0 A2 A2 60 84 84 84 63 " + c.tail));
        ASSERT_TRUE(f) << c.tail;
        EXPECT_EQ(f->control, c.control) << c.tail;
        EXPECT_EQ(f->pid, c.pid) << c.tail;
        EXPECT_EQ(std::string(f->info.begin(), f->info.end()), c.info) << c.tail;
    }
}

TEST(Ax25ParseFrame, DigipeatersKeepTheirHBitAndCase) {
    const auto f = parse_ax25_frame(from_hex(
        "A2 A2 60 82 82 82 60 A2 A2 60 84 84 84 E2 E2 E2 60 C6 C6 C6 E4 A2 A2 60 88 88 88 61 03 F0"));
    ASSERT_TRUE(f);
    ASSERT_EQ(f->via.size(), 2u);
    // Its SSID byte E4 is 0x60 + 0x80 + 0x04, meaning H set and SSID 2. The characters E2 and C6
    // shift down to "q" and "c" and stay lower case. The next address ends in 61: H clear, SSID 0
    // and the extension bit.
    EXPECT_EQ(f->via[0], (Ax25Address{"qq0ccc", 2, true}));
    EXPECT_EQ(f->via[1], (Ax25Address{"QQ0DDD", 0, false}));
    EXPECT_EQ(f->source_c, 1);
}

TEST(Ax25ParseFrame, WithoutExtensionBitAllWholeBlocksAreAddresses) {
    // Three blocks without an extension bit and a control byte after them.
    Bytes bytes = from_hex("A2 A2 60 82 82 82 60 A2 A2 60 84 84 84 62 A2 A2 60 86 86 86 64 03 F0");
    const auto f = parse_ax25_frame(bytes);
    // 23 bytes hold three whole blocks: the control byte is byte 21.
    ASSERT_TRUE(f);
    // The first two blocks are destination and source, which leaves one for the path.
    EXPECT_EQ(f->via.size(), 1u);
    EXPECT_EQ(f->control, 0x03);
}

}  // namespace
}  // namespace vyr
