// The receive loop of a KISS link against a fake TNC: what it reads is cut
// into frames, logged and shown, within bounds, and a TNC that closes is
// reported lost after three failed reads.
#include <gtest/gtest.h>

#include <span>
#include <thread>

#include "ax25/ax25.h"
#include "files/daily_log.h"
#include "kiss/kiss_link.h"
#include "kiss/kiss_link_fixture.h"
#include "kiss/kiss_write.h"
#include "text/packet_text.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using test::ByteVec;
using test::KissLinkTest;

TEST_F(KissLinkTest, ReceivedFramesAreCutLoggedAndShownOnTheMonitor) {
    ASSERT_TRUE(connect("c1").is_ok());
    ASSERT_TRUE(tnc.wait_for_clients(1));
    const auto ui = build_ui_frame("QQ0BBB", 0, "QQ0CCC", 1, text_bytes("hi"), {});
    auto wrapped = test::kiss_wrap(ui);
    // Garbage before the first FEND, then the escaped example frame, a
    // one-byte frame, garbage between FENDs and a frame split over sends.
    ASSERT_TRUE(tnc.send({0x41, 0x42, 0xC0, 0x00, 0x41, 0xDB, 0xDC, 0x42, 0xC0, 0xC0, 0x00, 0xC0, 0x51, 0x52, 0xC0}));
    ASSERT_TRUE(tnc.send(std::span(wrapped).first(5)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(tnc.send(std::span(wrapped).subspan(5)));
    // Several frames in one send.
    ByteVec two = wrapped;
    two.insert(two.end(), wrapped.begin(), wrapped.end());
    ASSERT_TRUE(tnc.send(two));

    ASSERT_TRUE(wait_heard(5));
    const auto heard = raw_kiss_data_of_heard_frames();
    ASSERT_EQ(heard.size(), 5u);
    EXPECT_EQ(heard[0], "41 C0 42");
    EXPECT_EQ(heard[1], "52");  // the command byte is not examined
    EXPECT_EQ(heard[2], hex_dump(ui));
    EXPECT_EQ(heard[3], hex_dump(ui));
    EXPECT_EQ(heard[4], hex_dump(ui));
    const auto ev = sink->named(events::unproto_frame)[2].payload;
    EXPECT_EQ(ev["source"], "QQ0CCC-1");
    EXPECT_EQ(ev["info"], "hi");

    const auto log = test::read_log(log_file_path("raw"));
    EXPECT_NE(log.find("KISS RX  00 41 C0 42\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("KISS RX  00\n"), std::string::npos);  // the one-byte frame leaves no trace
}


TEST_F(KissLinkTest, HugeFramesAndEndlessBytesStayBoundedAndTheLinkGoesOn) {
    ASSERT_TRUE(connect("c1").is_ok());
    ASSERT_TRUE(tnc.wait_for_clients(1));
    ByteVec huge{0xC0, 0x00};
    huge.resize(2 + (1 << 20), 0x41);  // a 1 MB frame
    huge.push_back(0xC0);
    ASSERT_TRUE(tnc.send(huge));
    ASSERT_TRUE(wait_heard(1));
    EXPECT_EQ(raw_kiss_data_of_heard_frames()[0].size(), 3 * (kiss::MAX_RX_FRAME - 1) - 1);

    ByteVec endless(4 << 20, 0x42);  // 4 MB without FEND
    ASSERT_TRUE(tnc.send(endless));
    ASSERT_TRUE(tnc.send({0xC0, 0xC0, 0x00, 0x01, 0x02, 0xC0}));
    ASSERT_TRUE(wait_heard(3));
    const auto heard = raw_kiss_data_of_heard_frames();
    EXPECT_EQ(heard[1].size(), 3 * (kiss::MAX_RX_FRAME - 1) - 1);
    EXPECT_EQ(heard[2], "01 02");
}


TEST_F(KissLinkTest, ATncThatClosesIsReportedAfterThreeFailedReads) {
    ASSERT_TRUE(connect("c1").is_ok());
    ASSERT_TRUE(tnc.wait_for_clients(1));
    ASSERT_TRUE(tnc.send({0xC0, 0x00, 0x41}));  // closes mid-frame
    const auto closed_at = std::chrono::steady_clock::now();
    tnc.close_client();
    ASSERT_TRUE(test::wait_until([&] { return !sink->named(events::tnc_disconnected).empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - closed_at, 40ms);  // two pauses of 20 ms
    const auto lost = sink->named(events::tnc_disconnected);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].payload.dump(), R"({"id":"c1"})");
    EXPECT_TRUE(raw_kiss_data_of_heard_frames().empty());

    auto cell = link("c1");  // still listed
    ASSERT_NE(cell, nullptr);
    auto lock = cell->lock();
    EXPECT_FALSE(cell->conn.connected);
    // The writer went with the link: sends answer instead of succeeding silently.
    const auto written = kiss_write(cell->conn, ByteVec{0x01, 0x02});
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error(), "Not connected to TNC");
}

}  // namespace
}  // namespace vyr
