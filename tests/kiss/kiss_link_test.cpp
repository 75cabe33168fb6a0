// The KISS link against a fake TNC on 127.0.0.1: connect, parameter frames,
// the receive loop, link loss, replacement and disconnect.
#include <gtest/gtest.h>

#include <future>

#include "station/events.h"
#include "commands/connection_lookup.h"
#include "text/packet_text.h"
#include "commands/tnc_commands.h"
#include "ax25/ax25.h"
#include "kiss/kiss_link.h"
#include "kiss/kiss_write.h"
#include "files/daily_log.h"
#include "files/settings_file.h"
#include "support/every_link.h"
#include "support/await_on.h"
#include "support/data_folder.h"
#include "support/fake_kiss_tnc.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using test::ByteVec;
using test::FakeKissFrame;

class KissLinkTest : public test::DataFolderTest {
protected:
    TncTimings fast() const {
        TncTimings t;
        t.read_retry_pause = 20ms;
        t.beacon_wake = 10s;  // no beacon unless a test asks for one
        t.write_deadline = 500ms;
        return t;
    }

    CommandResult connect(const std::string& id, std::uint16_t port, const std::string& host = "127.0.0.1",
                          std::optional<TncTimings> timings = std::nullopt) {
        return test::await_on(rt, kiss_connect(state, sink, id, "Home", host, port, "QQ0AAA", 3,
                                               timings.value_or(fast())));
    }
    CommandResult connect(const std::string& id) { return connect(id, tnc.port()); }

    ConnectionRef link(const std::string& id) { return find_connection(*state, id); }

    std::vector<std::string> raw_kiss_data_of_heard_frames() const {
        std::vector<std::string> out;
        for (const auto& e : sink->named(events::unproto_frame))
            if (!e.payload["sent"].get<bool>()) out.push_back(e.payload["raw_kiss_data"].get<std::string>());
        return out;
    }
    bool wait_heard(std::size_t n) {
        return test::wait_until([&] { return raw_kiss_data_of_heard_frames().size() >= n; });
    }

    void TearDown() override {
        // The links go while the runtime their strands and writers live on
        // still runs.
        test::tear_down_every_link(*state);
    }

    // Declared first, so it is destroyed last: everything below holds
    // strands on it.
    Runtime rt{2};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppStateRef state = std::make_shared<AppState>();
    test::FakeKissTnc tnc;
};

const std::vector<FakeKissFrame> default_params = {{0x01, {30}}, {0x02, {63}}, {0x03, {10}}};

TEST_F(KissLinkTest, ConnectSendsTheFixedParametersWithoutSettingsAndListsTheLink) {
    const auto result = connect("c1");
    ASSERT_TRUE(result.is_ok()) << result.error();
    EXPECT_TRUE(result.value().is_null());
    EXPECT_EQ(tnc.wait_for_frames(3), default_params);

    const auto cell = link("c1");
    ASSERT_NE(cell, nullptr);
    {
        auto lock = cell->lock();
        const auto& c = cell->conn;
        EXPECT_TRUE(c.connected);
        EXPECT_EQ(c.label, "Home");
        EXPECT_EQ(c.callsign, "QQ0AAA");
        EXPECT_EQ(c.ssid, 3);
        EXPECT_EQ(c.params.t1_ms, 3000u);  // the fixed set, not the settings defaults
        EXPECT_EQ(c.params.n2_max, 10);
        EXPECT_EQ(c.params.max_packet, 250u);
        ASSERT_TRUE(c.kiss_link);
        EXPECT_EQ(c.kiss_link->port(), tnc.port());
        EXPECT_TRUE(c.rx_handle && c.beacon_handle && c.writer);
    }
    const auto connected = sink->named(events::tnc_connected);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].payload.dump(), R"({"id":"c1"})");
}

TEST_F(KissLinkTest, ParameterFramesTakeTheLowByteOfTheSettings) {
    auto s = default_settings();
    s.kissTxdelay = 300;
    s.kissP = 256;
    s.kissSlotTime = 0xC0;  // escaped like data
    s.kissT1Ms = 4000;
    s.kissN2Max = 7;
    ASSERT_FALSE(save_settings_file(s).has_value());
    ASSERT_TRUE(connect("c1").is_ok());
    EXPECT_EQ(tnc.wait_for_frames(3), (std::vector<FakeKissFrame>{{0x01, {44}}, {0x02, {0}}, {0x03, {0xC0}}}));
    EXPECT_EQ(tnc.received(), (ByteVec{0xC0, 0x01, 44, 0xC0, 0xC0, 0x02, 0x00, 0xC0, 0xC0, 0x03, 0xDB, 0xDC, 0xC0}));
    auto cell = link("c1");
    auto lock = cell->lock();
    EXPECT_EQ(cell->conn.params.t1_ms, 4000u);
    EXPECT_EQ(cell->conn.params.n2_max, 7);
}

TEST_F(KissLinkTest, KissWriteEscapesOnTheWire) {
    ASSERT_TRUE(connect("c1").is_ok());
    tnc.wait_for_frames(3);
    auto cell = link("c1");
    {
        auto lock = cell->lock();
        EXPECT_TRUE(kiss_write(cell->conn, ByteVec{0x01, 0xC0, 0xDB, 0x02}));
    }
    const auto frames = tnc.wait_for_frames(4);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3], (FakeKissFrame{0x00, {0x01, 0xC0, 0xDB, 0x02}}));
    const auto raw = tnc.received();
    EXPECT_EQ(ByteVec(raw.end() - 9, raw.end()), (ByteVec{0xC0, 0x00, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}));
}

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

TEST_F(KissLinkTest, DialFailuresAnswerTheExactSentence) {
    auto other = std::make_unique<test::FakeKissTnc>();
    const auto port = other->port();
    other.reset();  // a port that was listening a moment ago
    const auto address = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(connect("x", port).error(),
              "TNC not responding — nothing is listening at " + address +
                  " (KISS). Check the port (KISS 8001, AGWPE 8000) and that the TNC software is running. (os error "
                  "111)");
    const auto unknown = connect("y", 8001, "no-such-tnc.invalid").error();
    EXPECT_EQ(unknown.rfind("“no-such-tnc.invalid:8001” isn't an address this computer can look up", 0), 0u)
        << unknown;
    EXPECT_TRUE(state->connections.empty());
    EXPECT_TRUE(sink->named(events::tnc_connected).empty());
}

TEST_F(KissLinkTest, ASecondConnectToTheSameTncReplacesTheFirst) {
    ASSERT_TRUE(connect("first").is_ok());
    ASSERT_TRUE(tnc.wait_for_clients(1));
    auto first = link("first");
    first->conn.sessions[2].remote = "QQ0ZZZ";  // not yet shared with any task but the receive loop
    ASSERT_TRUE(connect("second").is_ok());
    ASSERT_TRUE(tnc.wait_for_clients(2));
    EXPECT_TRUE(tnc.wait_for_eof(0));  // the first socket is closed
    ASSERT_EQ(state->connections.size(), 1u);
    EXPECT_EQ(link("first"), nullptr);
    EXPECT_NE(link("second"), nullptr);
    {
        auto lock = first->lock();
        EXPECT_FALSE(first->conn.connected);
        EXPECT_EQ(first->conn.sessions[2].remote, "");
    }
    // Its receive task was aborted, so its end raises nothing.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(sink->named(events::tnc_disconnected).empty());
    EXPECT_EQ(sink->named(events::tnc_connected).size(), 2u);
}

TEST_F(KissLinkTest, ConcurrentConnectsToOneTncLeaveOneLink) {
    for (int round = 0; round < 5; ++round) {
        std::vector<std::future<CommandResult>> answers;
        for (const char* id : {"x", "y"})
            answers.push_back(std::async(std::launch::async, [this, id] { return connect(id, tnc.port()); }));
        int ok = 0;
        for (auto& answer : answers) {
            const auto result = answer.get();
            if (result.is_ok())
                ++ok;
            else
                EXPECT_EQ(result.error(), kSupersededConnect) << round;
        }
        EXPECT_GE(ok, 1) << round;
        std::lock_guard lock(state->mutex);
        ASSERT_EQ(state->connections.size(), 1u) << round;
        EXPECT_TRUE(state->dialling.empty()) << round;
    }
}

TEST_F(KissLinkTest, TheOldLinkGoesEvenWhenTheNewDialFails) {
    auto doomed = std::make_unique<test::FakeKissTnc>();
    const auto port = doomed->port();
    ASSERT_TRUE(connect("first", port).is_ok());
    ASSERT_TRUE(doomed->wait_for_clients(1));
    doomed.reset();
    EXPECT_FALSE(connect("second", port).is_ok());
    EXPECT_TRUE(state->connections.empty());
}

TEST_F(KissLinkTest, DisconnectAbortsEveryTaskOfTheLink) {
    ASSERT_TRUE(connect("c1").is_ok());
    ASSERT_TRUE(tnc.wait_for_clients(1));
    auto cell = link("c1");
    std::vector<TaskHandle> tasks;
    {
        auto lock = cell->lock();
        tasks = {*cell->conn.rx_handle, *cell->conn.beacon_handle};
    }
    const auto result = kiss_disconnect(*state, "c1");
    ASSERT_TRUE(result.is_ok());
    for (const auto& t : tasks) EXPECT_TRUE(test::wait_until([&] { return t.is_finished(); }));
    EXPECT_TRUE(tnc.wait_for_eof());
    EXPECT_EQ(link("c1"), nullptr);
    std::this_thread::sleep_for(150ms);  // well past three read pauses
    EXPECT_TRUE(sink->named(events::tnc_disconnected).empty());
    EXPECT_EQ(kiss_disconnect(*state, "c1").error(), "Connection not found");
}

}  // namespace
}  // namespace vyr
