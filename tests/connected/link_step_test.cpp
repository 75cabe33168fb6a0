/*
 * Hands frames to dispatch_to_sessions on a link with one live session and judges from the
 * recorded events whether the session took them. The session's path runs over QQ0CCC-3, so the
 * path a frame carries decides much of the outcome. The last test checks the waiting times of the
 * session watch on their own.
 */
#include "connected/link_step.h"

#include <gtest/gtest.h>

#include "ax25/session_machine.h"
#include "support/data_folder.h"

namespace vyr {
namespace {

// Both sequence numbers are 0, so a session takes the frame as the next in order only while its vr
// is 0.
Ax25Frame i_frame_from_peer(std::vector<Ax25Address> via) {
    Ax25Frame f;
    f.source = "QQ0BBB";
    f.dest = "QQ0AAA";
    f.control = ctl_iframe(0, 0);
    f.via = std::move(via);
    f.info = {'h', 'i'};
    return f;
}

class Dispatch : public test::DataFolderTest {
protected:
    void SetUp() override {
        test::DataFolderTest::SetUp();
        auto c = new_connection("L1", "", "127.0.0.1", 1, TncProtocol::KISS, std::nullopt, "QQ0AAA", 0, host,
                                LinkParams{});
        c.connected = true;
        c.sessions[0].state = SessionState::Connected;
        c.sessions[0].remote = "QQ0BBB";
        c.sessions[0].via = {"QQ0CCC-3"};
        cell = make_connection_cell(std::move(c));
    }
    // The sink is declared before host, which is built from it.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppHostPtr host = app_host_from_sink(sink);
    ConnectionRef cell;
};

TEST_F(Dispatch, SessionOverADigipeaterTakesOnlyWhatCameThroughIt) {
    struct Case {
        const char* name;
        std::vector<Ax25Address> via;
        bool taken;
    };
    const Case cases[] = {
        {"repeated by the first digi, other case and SSID", {{"qq0ccc", 7, true}}, true},
        {"heard directly", {}, false},
        {"digi has not repeated it yet", {{"QQ0CCC", 3, false}}, false},
        {"repeated by another digi", {{"QQ0DDD", 3, true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink->clear();
        {
            auto lock = cell->lock();
            // A taken frame moves vr on, and the next case's frame, numbered 0 again, would then
            // be out of order. The block ends the lock before the dispatch.
            cell->conn.sessions[0].vr = 0;
        }
        dispatch_to_sessions(DispatchTarget::all_tabs(), i_frame_from_peer(c.via), cell, host);
        EXPECT_EQ(sink->named("session-iframe").size(), c.taken ? 1u : 0u);
    }
}

TEST_F(Dispatch, UaIsTakenHoweverItArrives) {
    {
        auto lock = cell->lock();
        cell->conn.sessions[0].state = SessionState::AwaitingConnect;
    }
    Ax25Frame ua = i_frame_from_peer({});
    // The control byte of a UA, 0x63, with the final bit 0x10 set.
    ua.control = 0x73;
    ua.source_c = 1;
    dispatch_to_sessions(DispatchTarget::all_tabs(), ua, cell, host);
    EXPECT_EQ(sink->named("session-connected").size(), 1u);
}

TEST_F(Dispatch, EmptyOrUnknownIncomingSlotIsIgnored) {
    Ax25Frame f = i_frame_from_peer({});
    // Slot 2 has no session and 9 is no known slot; neither may raise an event.
    dispatch_to_sessions(DispatchTarget::incoming_slot(2), f, cell, host);
    dispatch_to_sessions(DispatchTarget::incoming_slot(9), f, cell, host);
    EXPECT_EQ(sink->size(), 0u);
}

TEST_F(Dispatch, AbortedReceiveTaskDoesNothing) {
    // The receive task was aborted while it waited for the lock.
    auto control = std::make_shared<detail::TaskControl>();
    control->aborted = true;
    dispatch_to_sessions(DispatchTarget::all_tabs(), i_frame_from_peer({{"QQ0CCC", 3, true}}), cell, host,
                         TaskToken(control));
    EXPECT_EQ(sink->size(), 0u);
    // The same frame without the aborted token is taken, so it was the token that kept the first
    // one out.
    dispatch_to_sessions(DispatchTarget::all_tabs(), i_frame_from_peer({{"QQ0CCC", 3, true}}), cell, host);
    EXPECT_EQ(sink->named("session-iframe").size(), 1u);
}

TEST(SessionWatch, WaitsGrowWithEachAttempt) {
    using std::chrono::milliseconds;
    struct Case {
        std::uint64_t t1, k, ms;
    };
    // The growth is not plainly t1 times k. With t1 at 3001 the second wait is 6000, not 6002, and
    // with t1 at 1 the waits are 1, 4 and 6. The figures fit half of t1 rounded down, at least 1,
    // times 2k from the second attempt on.
    const Case cases[] = {{3000, 1, 3000}, {3000, 2, 6000},  {3000, 10, 30000}, {3001, 1, 3001},
                          {3001, 2, 6000}, {1, 1, 1},        {1, 2, 4},         {1, 3, 6}};
    for (const auto& c : cases) EXPECT_EQ(watch_wait(c.t1, c.k), milliseconds(c.ms)) << c.t1 << " " << c.k;
}

}  // namespace
}  // namespace vyr
