/*
 * Checks the KISS byte format in both directions without a socket: escaping and framing on the way
 * out, unescaping and cutting a byte stream into frames on the way in, and the link object that
 * buffers both. The stream tests go through deframe(), which feeds reads one by one into a
 * deframer owned by the caller, so an unfinished frame carries over between reads and between
 * calls. Frames from the deframer still begin with their command byte, while those drained from a
 * KissLink come without it.
 */
#include "kiss/kiss_frame.h"

#include <gtest/gtest.h>

#include "kiss/kiss_link.h"

namespace vyr {
namespace {

using B = KissBytes;

TEST(KissEncode, EscapesFendAndFesc) {
    // C0 becomes DB DC and DB becomes DB DD, so a bare C0 on the wire can only be a frame
    // boundary. The 00 after the first FEND is the command byte for data.
    EXPECT_EQ(kiss_encode(B{0x01, 0xC0, 0xDB, 0x02}), (B{0xC0, 0x00, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}));
    EXPECT_EQ(kiss_encode(B{}), (B{0xC0, 0x00, 0xC0}));
}

TEST(KissCommandFrame, ParameterFrames) {
    EXPECT_EQ(kiss_command_frame(kiss::CMD_P, 63), (B{0xC0, 0x02, 0x3F, 0xC0}));
    // A parameter value is escaped like data; sent bare, this C0 would end the frame before its
    // value.
    EXPECT_EQ(kiss_command_frame(kiss::CMD_TXDELAY, 0xC0), (B{0xC0, 0x01, 0xDB, 0xDC, 0xC0}));
    EXPECT_EQ(kiss_command_frame(kiss::CMD_SLOTTIME, 0xDB), (B{0xC0, 0x03, 0xDB, 0xDD, 0xC0}));
}

TEST(KissUnescape, Table) {
    struct Case {
        B in, out;
    };
    const std::vector<Case> cases = {
        {{0x41, 0xDB, 0xDC, 0x42}, {0x41, 0xC0, 0x42}},
        {{0xDB, 0xDD}, {0xDB}},
        {{0x41, 0xDB, 0x41, 0x42}, {0x41, 0x42}},  // FESC before anything else drops both
        {{0x41, 0xDB}, {0x41}},                    // trailing FESC dropped
        {{0x41, 0xC0, 0x42}, {0x41, 0x42}},        // bare FEND dropped
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(kiss_unescape(c.in), c.out);
}

// Collects what the deframer delivers.
std::vector<B> deframe(const std::vector<B>& reads, KissDeframer& d) {
    std::vector<B> out;
    // A span does not own its bytes, so each frame is copied before the callback returns.
    for (const auto& r : reads) d.feed(r, [&](std::span<const std::uint8_t> f) { out.emplace_back(f.begin(), f.end()); });
    return out;
}

TEST(KissDeframer, StreamRules) {
    struct Case {
        const char* name;
        std::vector<B> reads;
        std::vector<B> frames;
    };
    // One FEND may both end a frame and open the next: C0 00 02 C0 00 03 C0 holds two frames.
    // Nothing is delivered for adjacent FENDs or for a command byte alone.
    const std::vector<Case> cases = {
        {"one-byte frame dropped", {{0xC0, 0x00, 0xC0}}, {}},
        {"escapes", {{0xC0, 0x00, 0x41, 0xDB, 0xDC, 0x42, 0xC0}}, {{0x00, 0x41, 0xC0, 0x42}}},
        {"bad escape vanishes", {{0xC0, 0x00, 0x41, 0xDB, 0x41, 0x42, 0xDB, 0xC0}}, {{0x00, 0x41, 0x42}}},
        {"garbage before the first FEND", {{0x41, 0x42, 0x43, 0xC0, 0x00, 0x44, 0xC0}}, {{0x00, 0x44}}},
        {"split across reads",
         {{0xC0}, {0x00, 0x41}, {0xDB}, {0xDC}, {0x42, 0xC0}},
         {{0x00, 0x41, 0xC0, 0x42}}},
        {"several in one read, empty frames between",
         {{0xC0, 0x00, 0x01, 0xC0, 0xC0, 0xC0, 0x00, 0x02, 0xC0, 0x00, 0x03, 0xC0}},
         {{0x00, 0x01}, {0x00, 0x02}, {0x00, 0x03}}},
        {"a split frame's end and a whole frame in one read",
         {{0xC0, 0x00, 0x41}, {0x42, 0xC0, 0x00, 0xDB, 0xDD, 0xC0, 0x00, 0x43, 0xC0}},
         {{0x00, 0x41, 0x42}, {0x00, 0xDB}, {0x00, 0x43}}},
        {"command byte not examined", {{0xC0, 0x51, 0x01, 0xC0}}, {{0x51, 0x01}}},
        {"unfinished frame waits", {{0xC0, 0x00, 0x01, 0x02}}, {}},
    };
    for (const auto& c : cases) {
        // A fresh deframer for each case, as bytes left pending by one would run into the next.
        KissDeframer d;
        EXPECT_EQ(deframe(c.reads, d), c.frames) << c.name;
    }
}

TEST(KissDeframer, FrameIsCappedBeforeUnescaping) {
    KissDeframer d;
    B big{0xC0, 0x00};
    // The values run from 00 to AF, so neither C0 nor DB occurs and no byte is ended early or
    // unescaped.
    for (std::size_t i = 0; i < 70000; ++i) big.push_back(static_cast<std::uint8_t>(i % 0xB0));
    big.push_back(0xC0);
    const auto frames = deframe({big}, d);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), kiss::MAX_RX_FRAME);
    EXPECT_EQ(frames[0][0], 0x00);
    EXPECT_EQ(frames[0][1], 0x00);
    // The frame keeps its beginning and loses the excess. Index 0 is the command byte, so index k
    // holds (k - 1) % 0xB0 and the last index, MAX_RX_FRAME - 1, gives the value expected here.
    EXPECT_EQ(frames[0].back(), static_cast<std::uint8_t>((kiss::MAX_RX_FRAME - 2) % 0xB0));
}

TEST(KissDeframer, EndlessBytesWithoutFendStayBounded) {
    KissDeframer d;
    B chunk(1 << 20, 0x41);
    // Opens a frame first, since bytes before any FEND are dropped as garbage.
    deframe({{0xC0}}, d);
    for (int i = 0; i < 8; ++i) deframe({chunk}, d);
    EXPECT_EQ(d.pending(), kiss::MAX_RX_FRAME);
    // The next FEND ends the capped frame and the stream goes on.
    const auto frames = deframe({{0xC0, 0x00, 0x07, 0xC0}}, d);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].size(), kiss::MAX_RX_FRAME);
    EXPECT_EQ(frames[1], (B{0x00, 0x07}));
}

TEST(KissLinkObject, SendTakeAndDisconnect) {
    KissLink link("127.0.0.1", 8001);
    EXPECT_TRUE(link.connected());
    EXPECT_FALSE(link.take_pending().has_value());
    // An empty optional means success; a value is the error. The link holds one encoded frame at a
    // time, and taking it leaves nothing pending.
    EXPECT_FALSE(link.send_frame(B{0x01}).has_value());
    EXPECT_FALSE(link.send_frame(B{0xC0}).has_value());  // replaces what was pending
    EXPECT_EQ(link.take_pending(), (B{0xC0, 0x00, 0xDB, 0xDC, 0xC0}));
    EXPECT_FALSE(link.take_pending().has_value());

    link.disconnect();
    const auto err = link.send_frame(B{0x01});
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text(), "link not connected");
    link.connect("tnc.local", 8002);
    EXPECT_TRUE(link.connected());
    EXPECT_EQ(link.host(), "tnc.local");
    EXPECT_EQ(link.port(), 8002);
}

TEST(KissLinkObject, DrainFramesKeepsTheTail) {
    KissLink link("h", 1);
    // The bytes split into 00 41, 00 C0 (escaped), a lone 00 that is dropped, and the tail 00 42.
    // Unlike the deframer, the link accepts the first frame without an opening FEND. The tail
    // waits until 43 C0 completes it as 42 43.
    link.push_received(B{0x00, 0x41, 0xC0, 0xC0, 0x00, 0xDB, 0xDC, 0xC0, 0xC0, 0x00, 0xC0, 0x00, 0x42});
    EXPECT_EQ(link.drain_frames(), (std::vector<B>{{0x41}, {0xC0}}));
    link.push_received(B{0x43, 0xC0});
    EXPECT_EQ(link.drain_frames(), (std::vector<B>{{0x42, 0x43}}));
    EXPECT_TRUE(link.drain_frames().empty());
}

// These two kinds carry a detail after the colon; the text for a closed link is checked with the
// link object above.
TEST(LinkErrorText, ThreeForms) {
    EXPECT_EQ((LinkError{LinkError::Kind::Io, "Broken pipe"}).text(), "link i/o: Broken pipe");
    EXPECT_EQ((LinkError{LinkError::Kind::Protocol, "bad"}).text(), "link protocol: bad");
}

}  // namespace
}  // namespace vyr
