// The KISS link against a fake TNC on 127.0.0.1: connect, parameter frames,
// replacement and disconnect. Its receive loop and its loss are tested in
// tests/receive/kiss_rx_test.cpp.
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
#include "kiss/kiss_link_fixture.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using test::ByteVec;
using test::FakeKissFrame;
using test::KissLinkTest;

// Each entry is a command byte and its value: TXDELAY 30, persistence 63 and slot time 10, in the
// order they must arrive.
const std::vector<FakeKissFrame> default_params = {{0x01, {30}}, {0x02, {63}}, {0x03, {10}}};

TEST_F(KissLinkTest, ConnectSendsTheFixedParametersWithoutSettingsAndListsTheLink) {
    const auto result = connect("c1");
    ASSERT_TRUE(result.is_ok()) << result.error();
    EXPECT_TRUE(result.value().is_null());
    EXPECT_EQ(tnc.wait_for_frames(3), default_params);

    const auto cell = link("c1");
    ASSERT_NE(cell, nullptr);
    {
        // The link's tasks are already running and share this state, so it is read under the
        // cell's lock. The block releases the lock before the events are checked.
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

// A KISS parameter is a single byte, so larger settings are cut: 300 is 0x12C and leaves 0x2C,
// which is 44, and 256 leaves 0. T1 and N2 have no frame here; they go into the link's own
// parameters instead.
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
    // The frames above are compared after unescaping; this looks at the wire itself, where the
    // slot time C0 travels as DB DC.
    EXPECT_EQ(tnc.received(), (ByteVec{0xC0, 0x01, 44, 0xC0, 0xC0, 0x02, 0x00, 0xC0, 0xC0, 0x03, 0xDB, 0xDC, 0xC0}));
    auto cell = link("c1");
    auto lock = cell->lock();
    EXPECT_EQ(cell->conn.params.t1_ms, 4000u);
    EXPECT_EQ(cell->conn.params.n2_max, 7);
}

TEST_F(KissLinkTest, KissWriteEscapesOnTheWire) {
    ASSERT_TRUE(connect("c1").is_ok());
    // The parameter frames must be in first, so that the data frame is surely the fourth.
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
    // Nine bytes: two FENDs, the command byte, 01, two escape pairs and 02.
    EXPECT_EQ(ByteVec(raw.end() - 9, raw.end()), (ByteVec{0xC0, 0x00, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}));
}

TEST_F(KissLinkTest, DialFailuresAnswerTheExactSentence) {
    auto other = std::make_unique<test::FakeKissTnc>();
    const auto port = other->port();
    // Closing the fake TNC leaves a port with no listener, so the dial is refused at once instead
    // of running into a timeout. Error 111 is Linux's "connection refused".
    other.reset();  // a port that was listening a moment ago
    const auto address = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(connect("x", port).error(),
              "TNC not responding — nothing is listening at " + address +
                  " (KISS). Check the port (KISS 8001, AGWPE 8000) and that the TNC software is running. (os error "
                  "111)");
    // The .invalid domain is reserved and never resolves. Only the start of the sentence is
    // compared, which is what rfind with position 0 returning 0 means.
    const auto unknown = connect("y", 8001, "no-such-tnc.invalid").error();
    EXPECT_EQ(unknown.rfind("“no-such-tnc.invalid:8001” isn't an address this computer can look up", 0), 0u)
        << unknown;
    EXPECT_TRUE(state->connections.empty());
    EXPECT_TRUE(sink->named(events::tnc_connected).empty());
}

TEST_F(KissLinkTest, ASecondConnectToTheSameTncReplacesTheFirst) {
    ASSERT_TRUE(connect("first").is_ok());
    ASSERT_TRUE(tnc.wait_for_clients(1));
    // Holding this reference keeps the replaced link's cell alive after it leaves the list, so its
    // final state can still be examined below.
    auto first = link("first");
    // A mark in one session, to show that replacing the link also clears its sessions.
    first->conn.sessions[2].remote = "QQ0ZZZ";  // not yet shared with any task but the receive loop
    ASSERT_TRUE(connect("second").is_ok());
    ASSERT_TRUE(tnc.wait_for_clients(2));
    EXPECT_TRUE(tnc.wait_for_eof(0));  // the first socket is closed
    // The links have different ids, so it is the shared host and port that make the second replace
    // the first.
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
    // A replaced link goes quietly: listeners see two connects and no disconnect.
    EXPECT_TRUE(sink->named(events::tnc_disconnected).empty());
    EXPECT_EQ(sink->named(events::tnc_connected).size(), 2u);
}

// Two threads connect to the same TNC at once. Either one overtakes the other, which then answers
// kSupersededConnect, or they run one after the other and both succeed, the later replacing the
// earlier. That is why at least one success is required and not exactly one. From the second round
// on, the link left by the round before has to give way as well.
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
        // No dial may stay on record once both answers are in.
        EXPECT_TRUE(state->dialling.empty()) << round;
    }
}

// The old link is given up before the new dial, and a failed dial does not bring it back, so the
// list ends up empty.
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
        // The handles are copied under the lock because the disconnect takes the link apart; the
        // copies can still tell when the tasks have finished.
        tasks = {*cell->conn.rx_handle, *cell->conn.beacon_handle};
    }
    const auto result = kiss_disconnect(*state, "c1");
    ASSERT_TRUE(result.is_ok());
    for (const auto& t : tasks) EXPECT_TRUE(test::wait_until([&] { return t.is_finished(); }));
    EXPECT_TRUE(tnc.wait_for_eof());
    EXPECT_EQ(link("c1"), nullptr);
    std::this_thread::sleep_for(150ms);  // well past three read pauses
    // A disconnect the user asked for raises no loss event, even after the receive loop has had
    // time to notice the closed socket.
    EXPECT_TRUE(sink->named(events::tnc_disconnected).empty());
    // The id is gone after the first call, so a repeated disconnect is answered with an error and
    // not with a silent success.
    EXPECT_EQ(kiss_disconnect(*state, "c1").error(), "Connection not found");
}

}  // namespace
}  // namespace vyr
