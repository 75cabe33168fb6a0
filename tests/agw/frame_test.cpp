/*
 * Checks the bytes that the agw frame builders produce and how AgwStreamDecoder cuts a byte stream
 * back into frames. The builder tests compare fixed offsets and also pass the same 36 header bytes
 * through agw_parse_header, so a mistake made alike in writing and reading still shows. The
 * decoder tests take their valid frames from those builders, feed them whole or in pieces, and
 * collect results through drain. They start from a fresh decoder for each stream, because it
 * carries unread bytes and a stopped state from one feed to the next.
 */
#include "agw/frame.h"

#include <gtest/gtest.h>

#include "agw/stream_decoder.h"

namespace vyr {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps embedded NULs when given a std::string, since the view then carries its length. A plain
// literal ends at its first NUL.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Returns the full ten bytes with their NUL padding, so expected values for short calls need an
// explicit length of 10. The from call starts at offset 8, the to call at 18.
std::string call_field(const Bytes& frame, std::size_t offset) {
    return std::string(frame.begin() + static_cast<std::ptrdiff_t>(offset),
                       frame.begin() + static_cast<std::ptrdiff_t>(offset + 10));
}

std::uint32_t data_len(const Bytes& frame) {
    // Low byte first. The top byte is cast before the shift because it would otherwise be promoted
    // to a signed int, and a value of 0x80 or more would reach the sign bit.
    return frame[28] | frame[29] << 8 | frame[30] << 16 | static_cast<std::uint32_t>(frame[31]) << 24;
}

TEST(AgwFrame, RegisterFrameLayout) {
    // 36 bytes with no payload: the kind at offset 4 and the from call at 8, padded with NULs.
    // SSID 0 adds no "-0" to the call.
    const Bytes expected = {0, 0, 0, 0, 'X', 0, 0, 0, 'N', '0', 'C', 'A', 'L', 'L', 0, 0, 0, 0,
                            0, 0, 0, 0, 0,   0, 0, 0, 0,   0,   0,   0,   0,   0, 0, 0, 0, 0};
    EXPECT_EQ(agw_register_frame("N0CALL", 0), expected);
    EXPECT_EQ(call_field(agw_register_frame("N0CALL", 5), 8), std::string("N0CALL-5\0\0", 10));
    EXPECT_EQ(call_field(agw_register_frame("n0call", 12), 8), std::string("n0call-12\0", 10));  // case kept
}

TEST(AgwFrame, KindsPidsAndData) {
    const std::vector<std::string> two = {"RELAY", "WIDE2-1"};
    struct Case {
        const char* name;
        Bytes frame;
        std::uint8_t kind, pid;
        std::string from, to;
        Bytes data;
    };
    // The kind of a connect frame follows from its path: an empty one gives 'C' without data, a
    // filled one gives 'v' with the via list as data. That expected list comes from agw_via_list
    // itself, so its layout is checked separately in ViaListAndUnprotoViaFrame.
    const std::vector<Case> cases = {
        {"monitor on", agw_monitor_on_frame(), 'm', 0x00, "", "", {}},
        {"unproto", agw_unproto_frame("N0CALL", 1, "APRS", 0, bytes("hi")), 'M', 0xF0, "N0CALL-1", "APRS", bytes("hi")},
        {"unproto empty", agw_unproto_frame("A", 0, "B", 0, {}), 'M', 0xF0, "A", "B", {}},
        {"connect", agw_connect_frame("N0CALL", 0, "qq0bbb", 3, {}), 'C', 0xF0, "N0CALL", "qq0bbb-3", {}},
        {"connect via", agw_connect_frame("N0CALL", 0, "Q", 0, two), 'v', 0xF0, "N0CALL", "Q", agw_via_list(two)},
        {"data", agw_data_frame("BBS", 1, "Q", 0, bytes("x\r")), 'D', 0xF0, "BBS-1", "Q", bytes("x\r")},
        {"disconnect", agw_disconnect_frame("A", 0, "B", 15), 'd', 0xF0, "A", "B-15", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be an ASSERT: the indexing and the 36-byte span below would read past the end of
        // a shorter frame.
        ASSERT_EQ(c.frame.size(), 36 + c.data.size());
        EXPECT_EQ(c.frame[4], c.kind);
        EXPECT_EQ(c.frame[6], c.pid);
        // These are the header bytes outside kind (4), PID (6), the two calls (8 to 27) and the
        // length (28 to 31).
        for (std::size_t i : {0, 1, 2, 3, 5, 7, 32, 33, 34, 35}) EXPECT_EQ(c.frame[i], 0) << i;
        const std::span<const std::uint8_t, 36> header(c.frame.data(), 36);
        const AgwHeader h = agw_parse_header(header);
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_EQ(h.call_from, c.from);
        EXPECT_EQ(h.call_to, c.to);
        EXPECT_EQ(h.data_len, c.data.size());
        EXPECT_EQ(Bytes(c.frame.begin() + 36, c.frame.end()), c.data);
    }
}

TEST(AgwFrame, ViaListAndUnprotoViaFrame) {
    const std::vector<std::string> via = {"WIDE1-1", "ABCDEFGHIJKL"};
    const Bytes list = agw_via_list(via);
    // One count byte plus two entries of ten bytes each.
    ASSERT_EQ(list.size(), 21u);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(std::string(list.begin() + 1, list.begin() + 11), std::string("WIDE1-1\0\0\0", 10));
    EXPECT_EQ(std::string(list.begin() + 11, list.end()), "ABCDEFGHIJ");  // cut to ten bytes, no NUL

    const Bytes frame = agw_unproto_via_frame("N0CALL", 0, "APRS", 0, via, bytes("test"));
    EXPECT_EQ(frame[4], 'V');
    // The via list comes before the text inside the data: 21 bytes of list and 4 of "test" make
    // 25. The count byte therefore sits at offset 36, right after the header.
    EXPECT_EQ(data_len(frame), 25u);
    EXPECT_EQ(frame[36], 0x02);
    EXPECT_EQ(std::string(frame.end() - 4, frame.end()), "test");
}

TEST(AgwFrame, CallFieldsCutAndRead) {
    // A ten-byte call fills its field with no NUL; an eleventh byte is lost.
    EXPECT_EQ(call_field(agw_data_frame("ABCDEFGHIJ", 0, "ABCDEFGHIJK", 0, {}), 8), "ABCDEFGHIJ");
    // The to call fills offsets 18 to 27, so an uncut eleventh letter would spill into the low
    // byte of the length at 28.
    EXPECT_EQ(call_field(agw_data_frame("ABCDEFGHIJ", 0, "ABCDEFGHIJK", 0, {}), 18), "ABCDEFGHIJ");

    struct Case {
        std::string field, text;
    };
    // Reading ends at the first NUL or blank, so a field starting with either gives an empty text.
    // A byte that is not valid UTF-8 turns into U+FFFD, the bytes EF BF BD. The literals around
    // "B" are split because B would otherwise be read as another hex digit of the escape.
    const std::vector<Case> cases = {
        {std::string("N0CALL-7\0\0", 10), "N0CALL-7"},
        {std::string("AB CDEFGHI", 10), "AB"},
        {"ABCDEFGHIJ", "ABCDEFGHIJ"},
        {std::string("\0BCDEFGHIJ", 10), ""},
        {" ABCDEFGHI", ""},
        {std::string("A\xFF" "B\0\0\0\0\0\0\0", 10), "A\xEF\xBF\xBD" "B"},
    };
    for (const auto& c : cases) {
        const Bytes f = bytes(c.field);
        // The span has a fixed extent of 10, so a new case must supply at least ten bytes.
        EXPECT_EQ(agw_call_text(std::span<const std::uint8_t, 10>(f.data(), 10)), c.text);
    }
}

TEST(AgwFrame, HeaderFieldsAreLittleEndian) {
    // Four different byte values make any swapped order visible. The header is built alone,
    // without a payload of that length.
    const auto h = agw_header('D', 0xF0, "A", "B", 0x01020304);
    EXPECT_EQ(h[28], 0x04);
    EXPECT_EQ(h[29], 0x03);
    EXPECT_EQ(h[30], 0x02);
    EXPECT_EQ(h[31], 0x01);
    EXPECT_EQ(agw_parse_header(h).data_len, 0x01020304u);
}

// ---- stream decoder ----

std::vector<AgwDecodedFrame> drain(AgwStreamDecoder& d) {
    // Stops at the first empty next(), which leaves the bytes of an unfinished frame in the
    // decoder for a later feed.
    std::vector<AgwDecodedFrame> out;
    while (auto f = d.next()) out.push_back(std::move(*f));
    return out;
}

TEST(AgwStreamDecoder, SplitAndJoinedReads) {
    const Bytes a = agw_data_frame("Q", 0, "N0CALL", 0, bytes("hello"));
    const Bytes b = agw_disconnect_frame("Q", 0, "N0CALL", 0);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());

    {   // two frames in one read, in order, nothing left over
        AgwStreamDecoder d;
        d.feed(both);
        const auto frames = drain(d);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].frame.kind, 'D');
        // The wire member holds the complete frame, header included, not just the payload.
        EXPECT_EQ(frames[0].wire, a);
        EXPECT_EQ(frames[0].frame.data, bytes("hello"));
        EXPECT_EQ(frames[1].frame.kind, 'd');
        EXPECT_EQ(d.pending(), 0u);
    }
    {   // every split point: each frame comes out exactly once, after its last byte
        // Frame a has 41 bytes and b has 36, so the cut runs from 1 to 76 and neither piece is
        // empty.
        for (std::size_t cut = 1; cut < both.size(); ++cut) {
            AgwStreamDecoder d;
            d.feed(std::span(both).first(cut));
            auto first = drain(d);
            d.feed(std::span(both).subspan(cut));
            auto rest = drain(d);
            // A cut at 40 yields nothing from the first feed, and cuts from 41 on yield frame a.
            // The sum below catches a frame lost or delivered twice across the cut.
            EXPECT_EQ(first.size(), cut >= a.size() ? (cut == both.size() ? 2u : 1u) : 0u) << cut;
            EXPECT_EQ(first.size() + rest.size(), 2u) << cut;
        }
    }
    {   // a header alone with DataLen 0 is a whole frame
        AgwStreamDecoder d;
        d.feed(agw_monitor_on_frame());
        EXPECT_EQ(drain(d).size(), 1u);
    }
}

// A header declaring more than a frame can hold leaves nothing after it that
// can be trusted to start a frame: the decoder gives what came before it and
// then nothing more, however the stream goes on, and holds none of it.
TEST(AgwStreamDecoder, OversizeLengthStopsTheStreamForGood) {
    const Bytes before = agw_data_frame("Q", 0, "N0CALL", 0, bytes("before"));
    const Bytes after = agw_data_frame("Q", 0, "N0CALL", 0, bytes("after"));
    struct Case {
        const char* name;
        std::uint32_t declared;
    };
    for (const Case c : {Case{"one byte over the largest frame", kAgwMaxDataLen + 1}, Case{"all ones", 0xFFFFFFFFu}}) {
        SCOPED_TRACE(c.name);
        // Written by hand because the declared length has no matching payload; the header alone
        // must stop the decoder.
        Bytes bad(36, 0);
        bad[4] = 'D';
        for (int i = 0; i < 4; ++i) bad[28 + i] = static_cast<std::uint8_t>(c.declared >> (8 * i));
        Bytes stream = before;
        stream.insert(stream.end(), bad.begin(), bad.end());
        // Three valid frames follow the bad header. A decoder that searched for a new start would
        // deliver them and fail the count of one below.
        for (int i = 0; i < 3; ++i) stream.insert(stream.end(), after.begin(), after.end());
        AgwStreamDecoder d;
        d.feed(stream);
        const auto frames = drain(d);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].frame.data, bytes("before"));
        EXPECT_EQ(d.broken_length(), c.declared);
        EXPECT_EQ(d.pending(), 0u);
        // Feeding after the stop is allowed and has no effect: the new bytes are neither decoded
        // nor kept.
        d.feed(after);
        EXPECT_TRUE(drain(d).empty());
        EXPECT_EQ(d.pending(), 0u);
    }
}

TEST(AgwStreamDecoder, MaximumLengthIsAccepted) {
    const Bytes payload(65536, 'x');
    const Bytes frame = agw_data_frame("A", 0, "B", 0, payload);
    AgwStreamDecoder d;
    // Holds back the last byte, so 65571 of 65572 bytes are present and next() must still wait.
    d.feed(std::span(frame).first(frame.size() - 1));
    EXPECT_FALSE(d.next().has_value());
    d.feed(std::span(frame).last(1));
    const auto got = d.next();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->frame.data_len, 65536u);
    EXPECT_EQ(got->frame.data.size(), 65536u);
}

TEST(AgwStreamDecoder, GarbageNeverOverrunsOrGrowsUnbounded) {
    // Bytes 0xFF announce a huge length: the first header stops the stream,
    // and nothing of the megabyte is kept.
    const Bytes junk(1 << 20, 0xFF);
    AgwStreamDecoder d;
    d.feed(junk);
    EXPECT_TRUE(drain(d).empty());
    EXPECT_EQ(d.pending(), 0u);
    EXPECT_EQ(d.broken_length(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vyr
