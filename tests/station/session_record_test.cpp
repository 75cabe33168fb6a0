/*
 * Checks the functions that reset, drop and update a session record, working on plain Session
 * values with no radio link behind them. Reset and drop start from a session with nearly every
 * field set, so that a value left behind shows up. Both leave the timer task unaborted, which the
 * tests see through a copy of its handle. The remaining tests cover send numbering, the choice of
 * source call and the state of a fresh tab session.
 */
#include "station/session_record.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vyr {
namespace {

namespace asio = boost::asio;

// Gives a timer task that would not end by itself during a test. It does not even start until io
// runs, so is_aborted() reflects only what the function under test did.
TaskHandle idle_task(asio::io_context& io) {
    return spawn_task(io.get_executor(), [](TaskToken t) -> asio::awaitable<void> {
        co_await task_sleep(t, std::chrono::hours(1));
    });
}

// Fills the record with values that differ from the defaults, so a reset that forgets a field
// fails. The numbers fit together: with V(S) at 5 the unacknowledged frame is number 4, and with
// V(R) at 6 the pending acknowledgement carries 6.
Session busy_incoming_session() {
    Session s;
    s.table = SlotTable::Incoming;
    s.index = 2;
    s.incoming = true;
    s.remote = "QQ1ABC";
    s.remote_ssid = 3;
    s.via = {"RELAY-1"};
    s.local_call = "QQ0BRD";
    s.local_ssid = 1;
    s.state = SessionState::Connected;
    s.max_packet = 128;
    s.vs = 5;
    s.vr = 6;
    s.outstanding = true;
    s.outstanding_ns = 4;
    s.outstanding_text = "hello";
    s.ack_pending = true;
    s.ack_nr = 6;
    s.peer_busy = true;
    s.own_busy = true;
    s.reject_sent = true;
    s.retry_count = 3;
    s.board_user.emplace();
    s.board_user->session.callsign = "QQ1ABC";
    s.board_user->input.text = "partial";
    s.board_user->input.after_cr = true;
    s.board_user->held = "held";
    s.board_user->saving = true;
    s.send_queue = {"a", "b"};
    s.board_user->paused = true;
    s.last_activity = std::chrono::steady_clock::now();
    return s;
}

TEST(SessionRecord, ResetClearsLinkVariablesAndKeepsIdentity) {
    asio::io_context io;
    Session s = busy_incoming_session();
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // All four deadlines share one time, so after the reset the keep-alive can be compared with
    // the exact value it had.
    s.deadlines = LinkDeadlines{later, later, later, later, WatchKind::Connect, 1};
    s.timer_task = idle_task(io);
    // A copy of the handle still answers is_aborted() whatever becomes of the one in the session.
    const TaskHandle timers = *s.timer_task;

    reset_session_link(s);

    EXPECT_EQ(s.vs, 0);
    EXPECT_EQ(s.vr, 0);
    EXPECT_FALSE(s.outstanding);
    EXPECT_TRUE(s.outstanding_text.empty());
    EXPECT_FALSE(s.ack_pending);
    EXPECT_FALSE(s.peer_busy);
    EXPECT_FALSE(s.own_busy);
    EXPECT_FALSE(s.reject_sent);
    EXPECT_EQ(s.retry_count, 0);
    EXPECT_TRUE(s.board_user->input.text.empty());
    EXPECT_FALSE(s.board_user->input.after_cr);
    EXPECT_TRUE(s.board_user->held.empty());
    EXPECT_FALSE(s.board_user->saving);
    EXPECT_TRUE(s.send_queue.empty());
    EXPECT_FALSE(s.board_user->paused);
    EXPECT_FALSE(s.last_activity.has_value());
    // T1, T2 and the watch stop; the timer task finds that when it wakes.
    EXPECT_FALSE(s.deadlines.t1 || s.deadlines.t2 || s.deadlines.watch);
    EXPECT_FALSE(timers.is_aborted());

    // Identity, state and the keep-alive survive.
    EXPECT_EQ(s.remote, "QQ1ABC");
    EXPECT_EQ(s.remote_ssid, 3);
    EXPECT_EQ(s.via, std::vector<std::string>{"RELAY-1"});
    EXPECT_EQ(s.state, SessionState::Connected);
    EXPECT_EQ(s.max_packet, 128u);
    EXPECT_EQ(s.local_call, "QQ0BRD");
    EXPECT_EQ(s.deadlines.keepalive, later);
    EXPECT_EQ(s.board_user->session.callsign, "QQ1ABC");
    // The first time io runs: the idle task gets to start its long sleep, and run_for returns
    // after 10 ms without waiting for it.
    io.run_for(std::chrono::milliseconds(10));
}

// Unlike a reset, a drop also gives up the remote call, the keep-alive and the task handle. The
// task is let go, not aborted, so the changed generation is what tells it that its session is
// gone.
TEST(SessionRecord, DropReleasesWithoutAbortingTasks) {
    asio::io_context io;
    Session s = busy_incoming_session();
    s.timer_task = idle_task(io);
    s.deadlines.keepalive = std::chrono::steady_clock::now();
    const TaskHandle timers = *s.timer_task;
    s.generation = 42;

    drop_session(s);

    EXPECT_FALSE(timers.is_aborted());
    EXPECT_FALSE(s.timer_task || s.deadlines.keepalive);
    EXPECT_TRUE(s.remote.empty());
    EXPECT_TRUE(s.send_queue.empty());
    EXPECT_NE(s.generation, 42u);  // a task of the old session no longer matches
}

// Sequence numbers run modulo 8, so sending frame 7 takes V(S) from 7 to 0.
TEST(SessionRecord, NoteIframeSentWrapsAndKeepsFirstOutstanding) {
    Session s;
    s.vs = 7;
    note_iframe_sent(s, "first", 7);
    EXPECT_EQ(s.vs, 0);
    EXPECT_TRUE(s.outstanding);
    EXPECT_EQ(s.outstanding_ns, 7);
    EXPECT_EQ(s.outstanding_text, "first");

    // A second frame moves V(S) on to 1 but must not replace the record of frame 7, which is the
    // oldest one still unacknowledged.
    note_iframe_sent(s, "second", 0);
    EXPECT_EQ(s.vs, 1);
    EXPECT_EQ(s.outstanding_ns, 7);
    EXPECT_EQ(s.outstanding_text, "first");
}

TEST(SessionRecord, SourceCall) {
    struct Case {
        bool incoming;
        std::string local_call;
        std::pair<std::string, std::uint8_t> expected;
    };
    // Call and SSID are chosen as a pair. The local SSID is 1 in each case, yet an incoming
    // session with an empty local call yields the station's 5, not a mix of the two.
    const Case cases[] = {
        {false, "", {"QQ9STN", 5}},
        {false, "QQ0BRD", {"QQ9STN", 5}},  // tab sessions always use the station call
        {true, "QQ0BRD", {"QQ0BRD", 1}},
        {true, "", {"QQ9STN", 5}},
    };
    for (const auto& c : cases) {
        Session s;
        s.incoming = c.incoming;
        s.local_call = c.local_call;
        s.local_ssid = 1;
        EXPECT_EQ(session_source_call(s, "QQ9STN", 5), c.expected) << c.incoming << " " << c.local_call;
    }
}

TEST(SessionRecord, TabSessionsAndStateNames) {
    const Session s = make_tab_session(3);
    EXPECT_EQ(s.key(), (SlotKey{SlotTable::Tab, 3}));
    EXPECT_EQ(s.tab, 3u);
    EXPECT_EQ(s.max_packet, 250u);
    EXPECT_EQ(s.state, SessionState::Disconnected);
    // Two sessions made for the same slot still get different generations, so work begun for one
    // cannot be taken for the other's.
    EXPECT_NE(s.generation, make_tab_session(3).generation);
    EXPECT_EQ(session_state_name(SessionState::AwaitingConnect), "AwaitingConnect");
    EXPECT_EQ(session_state_name(SessionState::TimerRecovery), "TimerRecovery");
    EXPECT_EQ(session_state_name(SessionState::AwaitingDisconnect), "AwaitingDisconnect");
}

}  // namespace
}  // namespace vyr
