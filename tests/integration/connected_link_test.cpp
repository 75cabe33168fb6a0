/*
 * Drives one station through its commands and plays the other end of the link by hand: a test
 * issues a connect, send or disconnect, reads from the fake TNC which AX.25 frame came out,
 * answers with a frame of its own, and then checks the events raised and the session's state.
 * start() has to come first, and connect_tab0() before anything that needs an open link. Protocol
 * time passes only when a test steps the manual clock, so deadlines can be checked to the
 * millisecond. Waits for frames and events run in real time, because the station works on threads
 * of its own.
 */
#include <gtest/gtest.h>

#include "commands/agw_commands.h"

#include "commands/session_commands.h"
#include "integration/connected_fixture.h"
#include "connected/link_step.h"
#include "support/lock_probe_sink.h"

namespace vyr::test {
namespace {

// Holds one station and its scripted remote. Nothing is started in SetUp, so that a test can
// change the link parameters before it calls start().
class ConnectedLink : public DataFolderTest {
protected:
    // The callsign written here has to be the one start() gives the station, since the remote
    // addresses its frames to it.
    void SetUp() override {
        DataFolderTest::SetUp();
        write_settings([](AppSettings& s) { s.callsign = "QQ0AAA"; });
    }
    // A second call within a test builds the new station before the old one is destroyed. A remote
    // made for the old station must be dropped first, because peer() would go on returning it.
    void start(LinkParams params = fast_params()) { station = std::make_unique<Station>("QQ0AAA", params); }

    // Connects tab 0 to QQ0BBB and answers the SABM.
    void connect_tab0() {
        ASSERT_TRUE(ax25_connect(station->state, station->sink, "L1", 0, "QQ0BBB", 0, "").is_ok());
        // The UA is sent only once the SABM has been seen on the wire, so it answers a connect
        // that is really under way.
        ASSERT_TRUE(peer().wait_for([](const Ax25Frame& f) { return is_ctl(f, SABM); }));
        peer().send("QQ0AAA", 0, UA, false);
        ASSERT_TRUE(station->wait_event("session-connected"));
    }
    // Made on first use, because it needs the running station's TNC. It keeps a reference to that
    // TNC and is therefore valid only as long as the station it was made for.
    Remote& peer() {
        if (!remote) remote = std::make_unique<Remote>(station->tnc, "QQ0BBB");
        return *remote;
    }
    // Always tab 0 on L1, with the result handed back unchecked, so that a test can look at a
    // refusal as well as a success.
    CommandResult send(const std::string& text) {
        return ax25_send_iframe(station->state, station->sink, "L1", 0, text);
    }

    std::unique_ptr<Station> station;
    // Declared after the station so that it is destroyed before it: the remote refers to the TNC
    // inside the station.
    std::unique_ptr<Remote> remote;
};

TEST_F(ConnectedLink, ConnectWithUa) {
    start();
    connect_tab0();
    EXPECT_EQ(station->tab_state(0), SessionState::Connected);
    ASSERT_EQ(station->events("session-connecting").size(), 1u);
    // Compared as text, so the set of fields, their order and their number types are all part of
    // the check.
    EXPECT_EQ(station->events("session-connected")[0].payload.dump(),
              R"({"tab":0,"remote":"QQ0BBB","remote_ssid":0})");
    const auto sabm = peer().heard().front();
    EXPECT_EQ(sabm.dest, "QQ0BBB");
    EXPECT_EQ(sabm.source, "QQ0AAA");
    EXPECT_EQ(sabm.source_c, 0);  // a command
}

// With T1 at 40 ms and two repetitions, SABMs go out at 0, 40 and 120 ms. The waits grow as 40, 80
// and 120 ms, so the connect is given up at 240 ms and not a millisecond before.
TEST_F(ConnectedLink, ConnectTimeoutAfterLastSabmGetsItsInterval) {
    auto params = fast_params();
    params.n2_max = 2;
    start(params);
    ASSERT_TRUE(ax25_connect(station->state, station->sink, "L1", 0, "QQ0BBB", 0, "").is_ok());
    ASSERT_TRUE(peer().wait_for([](const Ax25Frame& f) { return is_ctl(f, SABM); }));
    // The SABM is repeated after T1, then after each growing wait.
    station->advance(40ms);
    // Seeing the repetition proves that the timer has fired. Only then does the next step count
    // from the new, longer wait.
    ASSERT_TRUE(eventually([&] { return peer().count() == 2; }));
    station->advance(80ms);
    ASSERT_TRUE(eventually([&] { return peer().count() == 3; }));
    // The last repetition gets its whole interval before the link is given up.
    station->advance(119ms);
    EXPECT_TRUE(station->events("session-disconnected").empty());
    // Steps the clock directly, as the same timer is still waiting: 119 + 1 ms makes up the 120 ms
    // of the last wait.
    station->clock->advance(1ms);
    ASSERT_TRUE(station->wait_event("session-disconnected"));
    EXPECT_EQ(station->events("session-disconnected")[0].payload["reason"], "Connect timeout (no UA response)");
    EXPECT_EQ(station->tab_state(0), SessionState::Disconnected);
    EXPECT_EQ(peer().count(), 3u);  // the command's SABM and two repetitions
}

TEST_F(ConnectedLink, UaToTheLastSabmStillConnects) {
    auto params = fast_params();
    params.n2_max = 1;
    params.t1_ms = 150;  // the last SABM is answered well inside the interval that follows it
    start(params);
    ASSERT_TRUE(ax25_connect(station->state, station->sink, "L1", 0, "QQ0BBB", 0, "").is_ok());
    station->advance(150ms);
    // Starting from index 1 skips the first SABM, which is already in the list and would match at
    // once.
    ASSERT_TRUE(peer().wait_for([](const Ax25Frame& f) { return is_ctl(f, SABM); }, 1));  // the repetition
    peer().send("QQ0AAA", 0, UA, false);
    ASSERT_TRUE(station->wait_event("session-connected"));
    // Well past the interval that would have ended the connect.
    station->clock->advance(300ms);
    // Something that must not happen gives no event to wait for, so the station's threads get a
    // little real time to act on the clock step before the state is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(station->tab_state(0), SessionState::Connected);
    EXPECT_TRUE(station->events("session-disconnected").empty());
}

TEST_F(ConnectedLink, SabmThatCannotBeWrittenLeavesTabFree) {
    start();
    // Only the writer is taken away; the connection is still marked as connected. The command must
    // report the failed write and undo the session it began, or the tab would stay busy.
    station->with_conn([](Connection& c) { c.writer.reset(); });
    const auto r = ax25_connect(station->state, station->sink, "L1", 0, "QQ0BBB", 0, "");
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.error(), "Not connected to TNC");
    EXPECT_EQ(station->tab_state(0), SessionState::Disconnected);
}

TEST_F(ConnectedLink, IFramesBothWays) {
    start();
    connect_tab0();
    ASSERT_TRUE(send("hello").is_ok());
    auto i0 = peer().wait_for(is_i);
    ASSERT_TRUE(i0);
    EXPECT_EQ(ns_of(*i0), 0);
    EXPECT_EQ(nr_of(*i0), 0);
    EXPECT_EQ(info_of(*i0), "hello\r");
    // One I-frame may be unacknowledged at a time. A further send is refused, not queued, until
    // the remote's RR arrives.
    EXPECT_EQ(send("again").error(), "Frame in flight");
    // N(R) = 1 says the remote expects frame 1 next, which acknowledges frame 0.
    peer().send("QQ0AAA", 0, ctl_rr(1, false), false);
    ASSERT_TRUE(station->wait_event("session-ack"));

    // The remote's I-frame with P is acknowledged at once.
    const auto before = peer().count();
    // The arguments are N(R), then N(S): this is the remote's frame 0, and it also acknowledges
    // the station's frame 0. 0x10 sets the poll bit.
    peer().send("QQ0AAA", 0, static_cast<std::uint8_t>(ctl_iframe(1, 0) | 0x10), true, "hi there\r");
    // The low four bits of an RR are 0001. Masking off the rest finds it whatever its N(R) and P/F
    // bit, and the exact value is checked below.
    auto rr = peer().wait_for([](const Ax25Frame& f) { return (f.control & 0x0F) == 0x01; }, before);
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->control, ctl_rr(1, true));
    ASSERT_TRUE(station->wait_event("session-iframe"));
    EXPECT_EQ(station->events("session-iframe")[0].payload["text"], "hi there\n");

    ASSERT_TRUE(send("second").is_ok());
    auto i1 = peer().wait_for([](const Ax25Frame& f) { return is_i(f) && ns_of(f) == 1; });
    ASSERT_TRUE(i1);
    // N(R) has moved on to 1 because the remote's frame 0 was accepted in the meantime.
    EXPECT_EQ(nr_of(*i1), 1);
}

TEST_F(ConnectedLink, LostFrameRecoveredByRej) {
    start();
    connect_tab0();
    ASSERT_TRUE(send("lost").is_ok());
    ASSERT_TRUE(peer().wait_for(is_i));
    const auto before = peer().count();
    // N(R) = 0 asks for frame 0 again. The search then starts after the frames already heard,
    // since the first transmission would match too.
    peer().send("QQ0AAA", 0, ctl_rej(0, false), false);
    auto again = peer().wait_for(is_i, before);
    ASSERT_TRUE(again);
    EXPECT_EQ(ns_of(*again), 0);
    EXPECT_EQ(info_of(*again), "lost\r");
    peer().send("QQ0AAA", 0, ctl_rr(1, false), false);
    ASSERT_TRUE(station->wait_event("session-ack"));
    EXPECT_FALSE(station->with_conn([](Connection& c) { return c.sessions[0].outstanding; }));
}

TEST_F(ConnectedLink, LostFrameRecoveredByT1Poll) {
    start();
    connect_tab0();
    ASSERT_TRUE(send("lost").is_ok());
    ASSERT_TRUE(peer().wait_for(is_i));
    // No answer: T1 polls (the session's one timer task sleeps toward it).
    station->advance(40ms);
    auto poll = peer().wait_for([](const Ax25Frame& f) { return f.control == ctl_rr_poll(0); });
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->source_c, 0);
    ASSERT_TRUE(station->wait_event("session-retry"));
    EXPECT_EQ(station->tab_state(0), SessionState::TimerRecovery);
    const auto before = peer().count();
    peer().send("QQ0AAA", 0, ctl_rr(0, true), false);  // "I still expect 0"
    auto again = peer().wait_for(is_i, before);
    // The repeated frame must keep N(S) = 0. With a new number the remote could not tell it from
    // the next frame.
    ASSERT_TRUE(again);
    EXPECT_EQ(ns_of(*again), 0);
    peer().send("QQ0AAA", 0, ctl_rr(1, true), false);
    ASSERT_TRUE(eventually([&] { return station->tab_state(0) == SessionState::Connected; }));
    ASSERT_TRUE(station->wait_event("session-ack"));
}

// With T1 at 20 ms and a limit of two, the frame goes out at 0 ms, polls follow at 20 and 60 ms,
// and the link ends at 120 ms, after waits of 20, 40 and 60 ms.
TEST_F(ConnectedLink, RetryLimitEndsTheLink) {
    auto params = fast_params();
    params.t1_ms = 20;
    params.n2_max = 2;
    start(params);
    connect_tab0();
    ASSERT_TRUE(send("nobody").is_ok());
    // T1, then the recovery's growing waits.
    station->advance(20ms);
    // The count includes the event of the send itself, so the first poll is the second
    // "session-retry".
    ASSERT_TRUE(station->wait_event("session-retry", 2));
    station->advance(40ms);
    ASSERT_TRUE(station->wait_event("session-retry", 3));
    station->advance(60ms);
    ASSERT_TRUE(station->wait_event("session-disconnected"));
    EXPECT_EQ(station->events("session-disconnected")[0].payload["reason"], "Retry limit exceeded (T1 recovery)");
    ASSERT_TRUE(peer().wait_for([](const Ax25Frame& f) { return f.control == DM_F; }));
    const auto all = peer().heard();
    EXPECT_EQ(all.back().control, DM_F);
    std::size_t polls = 0;
    for (const auto& f : all) polls += f.control == ctl_rr_poll(0);
    EXPECT_EQ(polls, 2u);
    // "session-retry": the command's own (retry 0), then one per poll.
    const auto retries = station->events("session-retry");
    ASSERT_EQ(retries.size(), 3u);
    EXPECT_EQ(retries[2].payload["retry"], 2);
    EXPECT_EQ(station->tab_state(0), SessionState::Disconnected);
}

TEST_F(ConnectedLink, KeepAlivePollAfterT3) {
    auto params = fast_params();
    params.t3_ms = 60;
    // Both values are shortened: ka_check_ms sets how often the idle time is looked at, t3_ms how
    // long it must be before a poll. fast_params() sets both to ten minutes, which keeps the
    // keep-alive out of the other tests.
    params.ka_check_ms = 20;
    start(params);
    connect_tab0();
    const auto polls = [&] {
        std::size_t n = 0;
        for (const auto& f : peer().heard()) n += f.control == ctl_rr_poll(0);
        return n;
    };
    // Checked every 20 ms, idle for 40: not yet.
    station->advance(40ms);
    // Once the timer task sleeps again its check is over, so a count of zero means that it decided
    // not to poll.
    ASSERT_TRUE(station->clock->wait_for_sleepers(1));
    EXPECT_EQ(polls(), 0u);
    station->advance(20ms);
    auto poll = peer().wait_for([](const Ax25Frame& f) { return f.control == ctl_rr_poll(0); });
    ASSERT_TRUE(poll);
    EXPECT_EQ(station->tab_state(0), SessionState::TimerRecovery);
    peer().send("QQ0AAA", 0, ctl_rr(0, true), false);
    EXPECT_TRUE(eventually([&] { return station->tab_state(0) == SessionState::Connected; }));
}

TEST_F(ConnectedLink, DelayedAckAfterT2) {
    start();
    connect_tab0();
    const auto before = peer().count();
    peer().send("QQ0AAA", 0, ctl_iframe(0, 0), true, "one\r");
    peer().send("QQ0AAA", 0, ctl_iframe(0, 1), true, "two\r");
    // Both frames must be in before the clock moves, or T2 could run out after the first and
    // acknowledge it alone.
    ASSERT_TRUE(eventually([&] { return station->with_conn([](Connection& c) { return c.sessions[0].vr == 2; }); }));
    EXPECT_EQ(peer().count(), before);  // nothing before T2
    // T2, restarted by the second frame, is the earliest deadline.
    station->advance(20ms);
    auto rr = peer().wait_for([](const Ax25Frame& f) { return (f.control & 0x0F) == 0x01; }, before);
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->control, ctl_rr(2, false));  // one RR for both, F clear
    // A second RR, from a T2 left over from the first frame, would show up here.
    station->clock->advance(1000ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(peer().count(), before + 1);
    EXPECT_EQ(station->events("session-iframe").size(), 2u);
}

TEST_F(ConnectedLink, LongLineGoesOutAsSeveralFrames) {
    start();
    connect_tab0();
    const std::string line(600, 'x');
    ASSERT_TRUE(send(line).is_ok());
    std::string got;
    // 600 bytes split as 249 + 249 + 102, hence three frames. Each RR acknowledges one piece and
    // lets the next go out, so without the answer inside the loop the second frame would not come.
    for (std::uint8_t ns = 0; ns < 3; ++ns) {
        auto f = peer().wait_for([ns](const Ax25Frame& x) { return is_i(x) && ns_of(x) == ns; });
        ASSERT_TRUE(f) << int(ns);
        EXPECT_LE(f->info.size(), 250u);
        got += info_of(*f);
        peer().send("QQ0AAA", 0, ctl_rr(static_cast<std::uint8_t>(ns + 1), false), false);
    }
    std::string expected;
    // Each piece may end in a CR of its own, which is no part of the line that was sent.
    for (auto c : got)
        if (c != '\r') expected += c;
    EXPECT_EQ(expected, line);
    EXPECT_EQ(station->events("session-sent").size(), 1u);
}

TEST_F(ConnectedLink, SendPastTheQueueBoundIsRefused) {
    start();
    connect_tab0();
    // The first piece (249 bytes and its CR) goes out at once; the rest
    // waits in the send queue.
    const std::string too_long(249 + kSendQueueLimit + 1, 'x');
    // One byte too many refuses the whole line. The checks below make sure that not even the first
    // piece went out or stayed in the queue.
    EXPECT_EQ(send(too_long).error(), "Send queue full");
    std::this_thread::sleep_for(100ms);
    // With a limit of zero this looks at the frames already heard instead of waiting for one.
    EXPECT_FALSE(peer().wait_for([](const Ax25Frame& f) { return is_i(f); }, 0, 0ms));
    EXPECT_TRUE(station->events("session-sent").empty());
    EXPECT_EQ(station->with_conn([](Connection& c) { return c.sessions[0].send_queue.size(); }), 0u);
    EXPECT_EQ(station->tab_state(0), SessionState::Connected);

    // Exactly the bound still fits.
    const std::string at_bound(249 + kSendQueueLimit, 'y');
    ASSERT_TRUE(send(at_bound).is_ok());
    // The remote sends no RR, so the queue cannot drain before it is measured. The first 249 bytes
    // have already left it, and what remains is exactly the limit.
    EXPECT_EQ(station->with_conn([](Connection& c) { return send_queue_bytes(c.sessions[0]); }), kSendQueueLimit);
    EXPECT_TRUE(peer().wait_for([](const Ax25Frame& f) { return is_i(f); }));
}

TEST_F(ConnectedLink, DisconnectCompletesOnUa) {
    start();
    connect_tab0();
    ASSERT_TRUE(ax25_disconnect(station->state, station->sink, "L1", 0).is_ok());
    ASSERT_TRUE(peer().wait_for([](const Ax25Frame& f) { return is_ctl(f, DISC); }));
    EXPECT_TRUE(ax25_disconnect(station->state, station->sink, "L1", 0).is_ok());  // no second DISC
    peer().send("QQ0AAA", 0, UA, false);
    // The command raises the first event as soon as it is called and the remote's UA the second,
    // so waiting for one event would not show that the link is down.
    ASSERT_TRUE(station->wait_event("session-disconnected", 2));
    const auto ev = station->events("session-disconnected");
    EXPECT_EQ(ev[0].payload["reason"], "Disconnect requested");
    EXPECT_EQ(ev[1].payload["reason"], "Disconnected");
    std::size_t discs = 0;
    for (const auto& f : peer().heard()) discs += is_ctl(f, DISC);
    EXPECT_EQ(discs, 1u);
    EXPECT_EQ(ax25_disconnect(station->state, station->sink, "L1", 0).error(), "Not connected or connecting");
}

TEST_F(ConnectedLink, CommandErrors) {
    start();
    // Both the tab and the connection are wrong here; the tab error shows that the tab is checked
    // first.
    EXPECT_EQ(ax25_connect(station->state, station->sink, "nope", 4, "QQ0BBB", 0, "").error(), "Tab must be 0-3");
    EXPECT_EQ(ax25_connect(station->state, station->sink, "nope", 0, "QQ0BBB", 0, "").error(),
              "Connection not found");
    EXPECT_EQ(send("x").error(), "No session on this tab");
    EXPECT_EQ(ax25_send_ui(station->state, station->sink, "nope", "CQ", 0, "x", "").error(), "Connection not found");
}

TEST_F(ConnectedLink, UiFrame) {
    start();
    ASSERT_TRUE(ax25_send_ui(station->state, station->sink, "L1", "cq", 0, "hi\n", "wide1-1, wide2-1").is_ok());
    // 0x13 is UI (0x03) with the poll bit (0x10) set.
    auto ui = peer().wait_for([](const Ax25Frame& f) { return f.control == 0x13; });
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->dest, "CQ");
    // A UI frame carries its text unchanged, whereas an I-frame's line ends in CR on the wire.
    EXPECT_EQ(info_of(*ui), "hi\n");
    ASSERT_EQ(ui->via.size(), 2u);
    const auto ev = station->events("ui-sent");
    ASSERT_EQ(ev.size(), 1u);
    // The event keeps the destination as it was typed; the frame and the radio header have it in
    // upper case.
    EXPECT_EQ(ev[0].payload["dest"], "cq");
    EXPECT_EQ(ev[0].payload["radio_header"], "radio: fm QQ0AAA to CQ via WIDE1-1 WIDE2-1 ctl UI+ pid=F0(Text) len 3");
    EXPECT_TRUE(station->events("unproto-frame").empty());
}

TEST_F(ConnectedLink, NineDigipeatersAreRefusedOnEveryPathAndNothingGoesOnTheAir) {
    start();
    // AX.25 allows eight digipeaters in the address field. The list is given with spaces here and
    // with commas in the last call, so both forms are counted.
    const std::string nine = "D1 D2 D3 D4 D5 D6 D7 D8 D9";
    const std::string refusal = "Too many digipeaters (at most 8)";
    auto& st = station->state;
    EXPECT_EQ(ax25_connect(st, station->sink, "L1", 0, "QQ0BBB", 0, nine).error(), refusal);
    EXPECT_EQ(connect_session(st, station->sink, "L1", 1, "QQ0BBB", 0, nine).error(), refusal);
    EXPECT_EQ(ax25_send_ui(st, station->sink, "L1", "CQ", 0, "x", nine).error(), refusal);
    EXPECT_EQ(send_ui_frame(st, station->sink, "L1", "CQ", 0, "x", "d1,d2,d3,d4,d5,d6,d7,d8,d9").error(), refusal);
    EXPECT_TRUE(station->events("session-connecting").empty());
    EXPECT_TRUE(station->events("ui-sent").empty());

    // Eight still go out, and theirs is the first frame the TNC sees.
    ASSERT_TRUE(ax25_send_ui(st, station->sink, "L1", "MARK", 0, "x", "D1 D2 D3 D4 D5 D6 D7 D8").is_ok());
    // Accepts any frame. Had one of the refused calls sent something, that would be found here in
    // place of MARK, so no wait for silence is needed.
    const auto first = peer().wait_for([](const Ax25Frame&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dest, "MARK");
    EXPECT_EQ(first->via.size(), 8u);
    // The refused connects left their tabs free.
    ASSERT_TRUE(ax25_connect(st, station->sink, "L1", 0, "QQ0BBB", 0, "").is_ok());
    ASSERT_TRUE(connect_session(st, station->sink, "L1", 1, "QQ0BBB", 0, "").is_ok());
}

TEST_F(ConnectedLink, FrameSentJustAsT1StopsStillGetsItsTimer) {
    // The frame in flight is acknowledged, so T1 stops. A frame sent right
    // after must be timed from its own transmission, whether the session's
    // timer task still sleeps toward the stopped T1 or has ended for want
    // of any deadline.
    struct Case {
        const char* name;
        bool keepalive;  // the keep-alive keeps the timer task alive
    };
    for (const auto& c : {Case{"task still asleep", true}, Case{"task ended", false}}) {
        SCOPED_TRACE(c.name);
        // peer() would otherwise return the remote of the previous case, which refers to the TNC
        // of a station that start() is about to replace.
        remote.reset();
        start();
        connect_tab0();
        // Without a keep-alive deadline, T1 is the only one left, so the timer task ends when the
        // acknowledgement clears it.
        if (!c.keepalive)
            station->with_conn([](Connection& conn) { conn.sessions[0].deadlines.keepalive.reset(); });
        ASSERT_TRUE(send("x").is_ok());
        station->advance(39ms);
        peer().send("QQ0AAA", 0, ctl_rr(1, false), false);
        ASSERT_TRUE(station->wait_event("session-ack"));
        station->with_conn([&](Connection& conn) {
            EXPECT_FALSE(conn.sessions[0].deadlines.t1);
            EXPECT_EQ(conn.sessions[0].timer_task.has_value(), c.keepalive);
        });
        // "x" went out at 0 ms with its T1 due at 40; "y" goes out at 39 with its own due at 79.
        // The steps below stop at 40, where nothing may happen, and at 79, where the poll must
        // come.
        ASSERT_TRUE(send("y").is_ok());
        ASSERT_TRUE(peer().wait_for([](const Ax25Frame& f) { return is_i(f) && info_of(f) == "y\r"; }));
        const auto heard = peer().count();
        // 1 ms on, the stopped T1 would have run out: no poll then. (The
        // task has acted once it sleeps again.)
        station->advance(1ms);
        ASSERT_TRUE(station->clock->wait_for_sleepers(1));
        EXPECT_EQ(station->tab_state(0), SessionState::Connected) << "polled by the stopped T1";
        // T1 of the new frame runs out 40 ms after it went out.
        station->advance(39ms);
        EXPECT_TRUE(peer().wait_for([](const Ax25Frame& f) { return f.control == ctl_rr_poll(0); }, heard));
    }
}

TEST_F(ConnectedLink, KeepAlivePollsOnceAndHandsOverToT1) {
    auto params = fast_params();
    params.t3_ms = 60;
    // With the check interval equal to T3, the very first check finds the link idle for long
    // enough.
    params.ka_check_ms = 60;
    start(params);
    connect_tab0();
    const auto polls = [&] {
        std::size_t n = 0;
        for (const auto& f : peer().heard()) n += f.control == ctl_rr_poll(0);
        return n;
    };
    station->advance(60ms);
    ASSERT_TRUE(peer().wait_for([](const Ax25Frame& f) { return f.control == ctl_rr_poll(0); }));
    station->with_conn([](Connection& conn) {
        const Session& s = conn.sessions[0];
        EXPECT_EQ(s.state, SessionState::TimerRecovery);
        EXPECT_FALSE(s.deadlines.keepalive) << "the keep-alive polls once and ends";
        ASSERT_TRUE(s.deadlines.t1);
        // The manual clock has stood still since the step, so the time left can be compared
        // exactly.
        EXPECT_EQ(*s.deadlines.t1 - conn.clock->now(), std::chrono::milliseconds(40));  // T1/2 x 2 from the poll
    });
    EXPECT_EQ(polls(), 1u);
}

// Checks the events that the send command raises itself, by giving it a sink that notes whether
// the link's lock was held at each one.
TEST_F(ConnectedLink, SendEventsLeaveUnderTheLinkLock) {
    // Raised under the lock, they cannot be overtaken by the events of the
    // peer's answer (the acknowledgement, a retry).
    start();
    connect_tab0();
    auto probe = std::make_shared<LockProbeSink>();
    probe->watch(station->cell);
    // Only this call gets the probe. The station's receive task keeps the sink it was started
    // with, so its events do not mix in.
    ASSERT_TRUE(ax25_send_iframe(station->state, probe, "L1", 0, "hello").is_ok());
    const auto sent = probe->named("session-sent");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].under_link_lock);
    const auto retry = probe->named("session-retry");
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(retry[0].payload["retry"], 0);
    EXPECT_TRUE(retry[0].under_link_lock);
}

}  // namespace
}  // namespace vyr::test
