/*
 * Builds NET/ROM payloads byte by byte and checks the text and label that decode_netrom gives
 * them, or that it gives none. There are two families: broadcasts, which begin with 0xFF and an
 * alias and may list routes, and circuit frames, which carry two addresses, circuit numbers and an
 * opcode. The helpers assemble a well-formed payload, and the tests then append, shorten or
 * overwrite bytes to reach the edges. Offsets written as plain numbers in the tests rely on the
 * layouts these helpers produce.
 */
#include "ax25/netrom.h"

#include <gtest/gtest.h>

#include "support/frame_bytes.h"

namespace vyr {
namespace {

using test::Bytes;
using test::raw_address;
using test::text_of;
using test::operator+=;

// Seven bytes: the 0xFF mark and an alias filled up with spaces. The alias may have at most six
// characters, since it is copied over a buffer of that size.
Bytes broadcast_header(std::string_view alias) {
    Bytes b{0xFF};
    Bytes a(6, ' ');
    std::copy(alias.begin(), alias.end(), a.begin());
    b += a;
    return b;
}

// One route takes 21 bytes: 7 for the destination address, 6 for the alias, 7 for the neighbour's
// address and 1 for the quality. The alias has the same limit of six characters.
Bytes routing_entry(std::string_view dest, std::uint8_t ssid, std::string_view alias,
                    std::string_view neighbour, std::uint8_t quality) {
    Bytes e = raw_address(dest, ssid);
    Bytes a(6, ' ');
    std::copy(alias.begin(), alias.end(), a.begin());
    e += a;
    e += raw_address(neighbour, 0);
    e.push_back(quality);
    return e;
}

// Origin QQ0AAA-1, destination QQ0BBB, ttl 7, circuit 3/4, tx 1, rx 2, then
// the opcode byte and whatever follows.
Bytes circuit(std::uint8_t opcode, const Bytes& rest = {}) {
    // The fixed part comes to 7 + 7 + 6 = 20 bytes, so 19 is the longest frame that is too short
    // for a circuit.
    Bytes b = raw_address("QQ0AAA", 1);
    b += raw_address("QQ0BBB", 0);
    b += Bytes{7, 3, 4, 1, 2, opcode};
    b += rest;
    return b;
}

std::optional<std::string> text(const Bytes& b) {
    auto r = decode_netrom(b);
    if (!r) return std::nullopt;
    return r->text;
}

TEST(Netrom, TooShortOrUnknownIsNone) {
    EXPECT_FALSE(decode_netrom(Bytes{}));
    EXPECT_FALSE(decode_netrom(Bytes(6, 0xFF)));
    EXPECT_FALSE(decode_netrom(Bytes{0xFF, 0, 0, 0, 0, 0, 0}));          // no alias, no entry
    EXPECT_FALSE(decode_netrom(Bytes(19, 0xA2)));                        // short circuit frame
    EXPECT_FALSE(decode_netrom(circuit(0x00)));                          // opcode 0
    EXPECT_FALSE(decode_netrom(circuit(0x07)));
    EXPECT_FALSE(decode_netrom(circuit(0x0F)));
}

TEST(Netrom, NodeAnnouncement) {
    const auto r = decode_netrom(broadcast_header("NODE1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (NetromText{"Node: NODE1", "NET/ROM announcement"}));
    // The alias stops at the first byte that is not printable ASCII.
    Bytes b{0xFF, 'A', 'B', 0x01, 'C', 'D', 'E'};
    EXPECT_EQ(text(b), "Node: AB");
}

TEST(Netrom, RoutingBroadcastWithOneEntry) {
    Bytes b = broadcast_header("NODE1");
    b += routing_entry("QQ0CCC", 2, "CCC", "QQ0DDD", 192);
    const auto r = decode_netrom(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->label, "NET/ROM routing");
    // Destination, alias and neighbour fill columns of 10, 13 and 10 characters: "QQ0CCC-2" gets
    // two spaces, "CCC" ten and "QQ0DDD" four.
    EXPECT_EQ(r->text, "NET/ROM Routing: NODE1\n  QQ0CCC-2  CCC          QQ0DDD    192");
}

TEST(Netrom, RoutingScanSkipsGarbageByteByByte) {
    Bytes b = broadcast_header("N1");
    b += Bytes{0x5A, 0x5A, 0x5A};  // '-' characters: no window starting here is a callsign
    b += routing_entry("qq0eee", 0, "EE", "QQ0FFF", 7);  // lower case accepted, shown upper
    // Two trailing bytes are too few for another entry and must end the scan without changing the
    // text.
    b += Bytes{0x02, 0x03};
    ASSERT_EQ(text(b), "NET/ROM Routing: N1\n  QQ0EEE    EE           QQ0FFF    7");
}

TEST(Netrom, RoutingShowsAtMostThirtyEntries) {
    Bytes b = broadcast_header("BIG");
    for (int i = 0; i < 40; ++i) b += routing_entry("QQ0A" + std::to_string(i), 0, "X", "QQ0ZZZ", 1);
    const auto t = text(b);
    ASSERT_TRUE(t);
    // A line break precedes each entry and none ends the text, so the count of breaks is the count
    // of entries. Numbering starts at 0, which makes QQ0A29 the thirtieth and last one shown.
    EXPECT_EQ(std::count(t->begin(), t->end(), '\n'), 30);
    EXPECT_NE(t->find("QQ0A29"), std::string::npos);
    EXPECT_EQ(t->find("QQ0A30"), std::string::npos);
}

TEST(Netrom, RoutingAliasIsRepairedAndPaddedByCharacters) {
    Bytes b = broadcast_header("N");
    // The alias lies at offsets 7 to 12, right after the destination address.
    Bytes e = routing_entry("QQ0CCC", 0, "", "QQ0DDD", 9);
    // Alias bytes: "\xC3\xA9" (é), an invalid 0xFF, then a control byte ends it.
    e[7] = 0xC3; e[8] = 0xA9; e[9] = 0xFF; e[10] = 0x05; e[11] = 'Z'; e[12] = 'Z';
    b += e;
    // The bad byte is shown as U+FFFD. Padding counts characters: two are followed by eleven
    // spaces to fill 13, although they take five bytes.
    EXPECT_EQ(text(b), "NET/ROM Routing: N\n  QQ0CCC    \xC3\xA9\xEF\xBF\xBD           QQ0DDD    9");
}

TEST(Netrom, CircuitFrames) {
    struct Case {
        Bytes bytes;
        std::string text;
        std::string label;
    };
    // Window, user and node add 15 bytes to the fixed 20. At 35 bytes the "from ... via" part is
    // shown; one byte less and it is left out while the window still appears.
    const Bytes user_and_node = [] {
        Bytes r{4};
        r += raw_address("QQ0UUU", 5);
        r += raw_address("QQ0NNN", 0);
        return r;
    }();
    // The low four bits of the opcode byte choose the kind and the high bits are flags. 0x82 is
    // the 0x02 acknowledgement with the refusal bit, and 0x65 is data (5) with 0x40 for NAK and
    // 0x20 for more-follows. Line ends at the close of the data are dropped.
    const std::vector<Case> cases = {
        {circuit(0x01, {4}), "NET/ROM connect request: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7 window 4",
         "NET/ROM connect request"},
        {circuit(0x01), "NET/ROM connect request: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7 window 0",
         "NET/ROM connect request"},
        {circuit(0x01, user_and_node),
         "NET/ROM connect request: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7 window 4  from QQ0UUU-5 via QQ0NNN",
         "NET/ROM connect request"},
        {circuit(0x01, Bytes(user_and_node.begin(), user_and_node.end() - 1)),  // 34 bytes
         "NET/ROM connect request: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7 window 4",
         "NET/ROM connect request"},
        {circuit(0x82, {4}), "NET/ROM connect refused: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7",
         "NET/ROM connect refused"},
        {circuit(0x02, {4}), "NET/ROM connect ack: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7 window 4",
         "NET/ROM connect ack"},
        {circuit(0x03), "NET/ROM disconnect request: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7",
         "NET/ROM disconnect"},
        {circuit(0x04), "NET/ROM disconnect ack: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7",
         "NET/ROM disconnect ack"},
        {circuit(0x65, text_of("HELLO\r\n")),
         "NET/ROM data: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7 tx 1 rx 2 [NAK more-follows]\nHELLO",
         "NET/ROM data"},
        {circuit(0x25, text_of("A\rB\r\n\r\n")),
         "NET/ROM data: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7 tx 1 rx 2 [more-follows]\nA\nB",
         "NET/ROM data"},
        {circuit(0x45, text_of("\r\n")), "NET/ROM data: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7 tx 1 rx 2 [NAK]",
         "NET/ROM data"},
        {circuit(0x05, Bytes{0x41, 0x80}), "NET/ROM data: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7 tx 1 rx 2\nA\xC2\xB7",
         "NET/ROM data"},
        {circuit(0xC6), "NET/ROM data ack: QQ0AAA-1 -> QQ0BBB\n  cct 3/4 ttl 7 tx 1 rx 2 [NAK]",
         "NET/ROM data ack"},
    };
    for (const auto& c : cases) {
        const auto r = decode_netrom(c.bytes);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->text, c.text);
        EXPECT_EQ(r->label, c.label);
    }
}

TEST(Netrom, CircuitCallsignsMustBeCapitalsAndDigits) {
    Bytes b = circuit(0x03);
    // The routing scan accepts a lower-case callsign; a circuit frame does not, and the whole
    // frame is turned down.
    const auto lower = raw_address("qq0aaa", 1);
    std::copy(lower.begin(), lower.end(), b.begin());
    EXPECT_FALSE(decode_netrom(b));

    Bytes empty = circuit(0x03);
    // Offsets 7 to 12 are the destination's callsign, and 0x40 is a space shifted left by one, so
    // this callsign is empty.
    std::fill(empty.begin() + 7, empty.begin() + 13, 0x40);
    EXPECT_FALSE(decode_netrom(empty));
}

TEST(Netrom, CallHelpers) {
    const auto padded = raw_address("AB1", 15);
    EXPECT_EQ(netrom_call(std::span<const std::uint8_t, 7>(padded.data(), 7)),
              (std::pair<std::string, std::uint8_t>{"AB1", 15}));
    EXPECT_EQ(netrom_call_text(std::span<const std::uint8_t, 7>(padded.data(), 7)), "AB1-15");
    // Shifted right, these bytes are 'A', 0x00, 0x7F, 'B' and two spaces. The unprintable ones are
    // skipped and do not end the callsign, which is why 'B' is still read.
    Bytes odd{0x82, 0x00, 0xFE, 0x84, 0x40, 0x40, 0x60};
    EXPECT_EQ(netrom_call(std::span<const std::uint8_t, 7>(odd.data(), 7)).first, "AB");
    // Each CR becomes its own LF, so CR LF turns into two line ends.
    EXPECT_EQ(cr_to_lf("a\rb\r\n"), "a\nb\n\n");
}

}  // namespace
}  // namespace vyr
