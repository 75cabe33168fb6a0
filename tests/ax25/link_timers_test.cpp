// The link's timers driven directly: the record holds the deadlines, the
// test plays the runtime (it tells the link the time at each deadline, and
// says whether the keep-alive's poll was written) and reads off when each
// frame and event would go out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ax25/control.h"
#include "ax25/monitor_text.h"
#include "ax25/session_machine.h"

namespace vyr {
namespace {

using std::chrono::milliseconds;

// Times in these tests are offsets from this fixed point, so no real clock is read, and a deadline
// minus it gives the millisecond number that opens an expected string.
const LinkTime kStart = std::chrono::steady_clock::time_point(std::chrono::hours(1000));

// Builds a new context for one instant. Time moves only because callers pass a later offset, so
// the link sees exactly the moments a test names.
SessionContext context_at(LinkParams params, milliseconds at) {
    SessionContext ctx;
    ctx.local_call = "QQ0AAA";
    ctx.params = params;
    ctx.now = kStart + at;
    return ctx;
}

LinkParams params(std::uint64_t t1_ms, std::uint8_t n2) {
    LinkParams p;
    p.t1_ms = t1_ms;
    p.n2_max = n2;
    return p;
}

// A link that is already up, made without the connect exchange. No timer runs in it until a test
// reports a transmission, starts the keep-alive or hands in a frame that needs an acknowledgement.
LinkRecord connected_tab() {
    LinkRecord s;
    s.remote = "QQ0BBB";
    s.state = SessionState::Connected;
    return s;
}

// "3000 RR0+" ... : what went out or was raised, and when (ms from the start).
std::string describe(milliseconds at, const SessionAction& action) {
    const auto ms = std::to_string(at.count()) + " ";
    if (const auto* send = std::get_if<SendFrame>(&action)) {
        // The frame is named from its encoded bytes, so an expected "RR0+" covers the encoder too;
        // bytes that do not parse show as "?".
        const auto f = parse_ax25_frame(send->frame.bytes);
        return ms + (f ? control_name(f->control) : "?");
    }
    if (const auto* event = std::get_if<EmitEvent>(&action)) {
        if (event->event == "session-retry") return ms + "retry " + event->payload["retry"].dump();
        // Events other than "session-retry" must carry a string under "reason", since it is read
        // without a check. The tests that collect through run() raise no other kind there.
        return ms + event->event + " " + event->payload["reason"].get<std::string>();
    }
    if (std::holds_alternative<ReleaseSlot>(action)) return ms + "release";
    return ms + "other";
}

// Tells the link the time at each of its deadlines up to `until`; the
// keep-alive's polls are written (or fail, when `polls_fail`).
std::vector<std::string> run(LinkRecord& s, LinkParams p, milliseconds until, bool polls_fail = false) {
    std::vector<std::string> seen;
    // The deadline is looked up again on each pass because an expiry may set a new one: a T1 poll
    // arms the next recovery wait. The loop needs each expiry to clear or move its deadline, or it
    // would stay at the same instant.
    while (const auto next = next_deadline(s)) {
        const auto at = std::chrono::duration_cast<milliseconds>(*next - kStart);
        // The limit is inclusive: a deadline exactly at `until` still fires, which lets a test
        // stop right after the poll it names.
        if (at > until) break;
        const auto ctx = context_at(p, at);
        SessionOutput out;
        expire_link_timers(s, ctx, out);
        for (const auto& a : out.actions) seen.push_back(describe(at, a));
        // The keep-alive's poll is not among the actions of expire_link_timers. It is asked for
        // separately and takes effect only through keepalive_poll_sent, so skipping that call
        // plays a failed write.
        if (keepalive_due(s, ctx)) {
            seen.push_back(describe(at, SendFrame{keepalive_poll_frame(s, ctx)}));
            if (!polls_fail) keepalive_poll_sent(s, ctx);
        }
    }
    return seen;
}

TEST(LinkTimers, RecoveryBackOff) {
    struct Case {
        std::uint64_t t1, k, ms;
    };
    // The wait is k times twice the half of T1, the half being a whole number of at least 1. So
    // 3001 halves to 1500 and waits 3000, and T1 1 with k 3 gives 3 * 2 * 1 = 6.
    const Case cases[] = {{3000, 1, 3000}, {3000, 5, 15000}, {3001, 1, 3000}, {1, 1, 2}, {1, 3, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(recovery_wait(c.t1, c.k), milliseconds(c.ms)) << c.t1 << " " << c.k;
}

TEST(LinkTimers, T1PollsFromEachPollUntilTheRetryLimitThenDm) {
    // T1 3 s, N2 10, a peer that never answers.
    const auto p = params(3000, 10);
    LinkRecord s = connected_tab();
    // Reports the line as written at time 0, which marks it outstanding and starts T1. The I-frame
    // itself is not among the strings that run() collects.
    data_request_sent(s, "hello", {}, context_at(p, milliseconds(0)));
    const auto seen = run(s, p, milliseconds(300000));
    std::vector<std::string> want;
    int retry = 0;
    // The first poll comes after plain T1, later ones after recovery_wait(3000, retry + 1): 3000 +
    // 6000 = 9000, then + 9000 = 18000. After the tenth, at 165000, the wait is 11 * 3000, which
    // gives the end at 198000.
    for (const int at : {3000, 9000, 18000, 30000, 45000, 63000, 84000, 108000, 135000, 165000}) {
        want.push_back(std::to_string(at) + " RR0+");
        want.push_back(std::to_string(at) + " retry " + std::to_string(++retry));
    }
    want.push_back("198000 DM+");
    want.push_back("198000 session-disconnected Retry limit exceeded (T1 recovery)");
    EXPECT_EQ(seen, want);
    EXPECT_EQ(s.state, SessionState::Disconnected);
    EXPECT_FALSE(s.outstanding);
    // Giving up must leave no timer behind; a T1 still set here would go on polling for a closed
    // link.
    EXPECT_FALSE(next_deadline(s));
}

TEST(LinkTimers, T1EdgeCases) {
    struct Case {
        const char* name;
        LinkParams params;
        bool link_up;
        bool incoming;
        std::vector<std::string> want;
    };
    // In the first case the second wait is recovery_wait(100, 2) = 200, so the end falls at 300.
    // With T1 1 ms the waits after the first poll are 4 and 6, giving 5 and 11. The quiet session
    // raises no retry or disconnect event and frees its slot instead.
    const Case cases[] = {
        {"N2 0: one poll, then the give-up", params(100, 0), true, false,
         {"100 RR0+", "100 retry 1", "300 DM+", "300 session-disconnected Retry limit exceeded (T1 recovery)"}},
        {"T1 1 ms: the half is 1, not 0", params(1, 2), true, false,
         {"1 RR0+", "1 retry 1", "5 RR0+", "5 retry 2", "11 DM+",
          "11 session-disconnected Retry limit exceeded (T1 recovery)"}},
        {"a TNC link that is down times nothing", params(100, 2), false, false, {}},
        {"a board user's slot is freed, quietly", params(100, 0), true, true,
         {"100 RR0+", "300 DM+", "300 release"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecord s = connected_tab();
        if (c.incoming) {
            s.table = SlotTable::Incoming;
            s.incoming = true;
            s.quiet = true;
        }
        // The link's being down matters at the moment of sending: data_request_sent then starts no
        // T1, so run() finds no deadline at all.
        auto ctx = context_at(c.params, milliseconds(0));
        ctx.link_up = c.link_up;
        data_request_sent(s, "x", {}, ctx);
        EXPECT_EQ(run(s, c.params, milliseconds(10000)), c.want);
    }
}

TEST(LinkTimers, T1RunsFromTheLatestTransmission) {
    // A frame sent late in a recovery wait gets the whole of T1 from its own
    // transmission; its acknowledgement stops T1.
    const auto p = params(2000, 3);
    LinkRecord s = connected_tab();
    data_request_sent(s, "one", {}, context_at(p, milliseconds(0)));
    // This poll arms a recovery wait of recovery_wait(2000, 2) = 4000, due at 6000. The answer
    // below comes at 5900, just before it.
    EXPECT_EQ(run(s, p, milliseconds(2000)), (std::vector<std::string>{"2000 RR0+", "2000 retry 1"}));
    SessionOutput out;
    handle_session_frame(s, Ax25Frame{"QQ0AAA", "QQ0BBB", {}, {}, 1, 0, 0, ctl_rr(1, true)},
                         context_at(p, milliseconds(5900)), out);
    ASSERT_EQ(s.state, SessionState::Connected);
    EXPECT_FALSE(s.deadlines.t1);
    // T1 starts afresh from 5900 and ends at 7900. The retry is numbered 1 again because the
    // answered poll reset the count.
    data_request_sent(s, "two", {}, context_at(p, milliseconds(5900)));
    EXPECT_EQ(run(s, p, milliseconds(7900)), (std::vector<std::string>{"7900 RR0+", "7900 retry 1"}));
    // The peer's I-frame acknowledges "two" but leaves the poll unanswered;
    // a line sent then is timed from itself: the recovery wait runs from the
    // line (12 s), not from the poll (11.9 s).
    out = {};
    handle_session_frame(s, Ax25Frame{"QQ0AAA", "QQ0BBB", {}, {'x'}, 0, 0, 0, ctl_iframe(2, 0)},
                         context_at(p, milliseconds(8000)), out);
    ASSERT_EQ(s.state, SessionState::TimerRecovery);
    ASSERT_FALSE(s.outstanding);
    // The session is still in recovery with one retry counted, so T1 is set to 8000 +
    // recovery_wait(2000, 2) = 12000, in place of the 11900 that the poll at 7900 had set.
    data_request_sent(s, "three", {}, context_at(p, milliseconds(8000)));
    // The RR1- at 9000 is the delayed acknowledgement of the peer's I-frame from 8000. It runs on
    // its own timer and does not move T1.
    EXPECT_EQ(run(s, p, milliseconds(12000)), (std::vector<std::string>{"9000 RR1-", "12000 RR1+", "12000 retry 2"}));
}

TEST(LinkTimers, KeepAlivePollsAtTheFirstCheckAfterT3) {
    LinkParams p = params(3000, 10);
    p.ka_check_ms = 60000;
    p.t3_ms = 300000;
    struct Case {
        const char* name;
        std::optional<milliseconds> last_heard;
        SessionState state;
        milliseconds until;  // up to the poll: recovery's own polls are T1's
        bool poll_fails;
        std::vector<std::string> want;
        SessionState after;
    };
    // Checks fall on multiples of 60 s. Heard at 10 s, the peer has been silent 290 s at the 300 s
    // check, short of T3, and 350 s at the 360 s check. A failed write is not tried again, though
    // that case runs on to 600 s.
    const Case cases[] = {
        {"heard at 10 s: polled at the check at 360 s", milliseconds(10000), SessionState::Connected,
         milliseconds(360000), false, {"360000 RR0+"}, SessionState::TimerRecovery},
        {"never heard: polled at the first check", std::nullopt, SessionState::Connected, milliseconds(60000), false,
         {"60000 RR0+"}, SessionState::TimerRecovery},
        {"a poll that is not written leaves the session as it was", std::nullopt, SessionState::Connected,
         milliseconds(600000), true, {"60000 RR0+"}, SessionState::Connected},
        {"not Connected at a check: the keep-alive ends", std::nullopt, SessionState::AwaitingDisconnect,
         milliseconds(600000), false, {}, SessionState::AwaitingDisconnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecord s = connected_tab();
        ensure_keepalive(s, context_at(p, milliseconds(0)));
        // Set after the keep-alive has been started, so that its check is what finds the session
        // in another state.
        s.state = c.state;
        if (c.last_heard) s.last_activity = kStart + *c.last_heard;
        EXPECT_EQ(run(s, p, c.until, c.poll_fails), c.want);
        EXPECT_EQ(s.state, c.after);
        EXPECT_FALSE(s.deadlines.keepalive);
        // T1 times the poll, so it may run only where the poll was written and the session went
        // into recovery.
        EXPECT_EQ(s.deadlines.t1.has_value(), c.after == SessionState::TimerRecovery);
    }
}

TEST(LinkTimers, DelayedAcknowledgementComesT2AfterTheLastFrame) {
    LinkParams p = params(3000, 10);
    p.t2_ms = 1000;
    LinkRecord s = connected_tab();
    // Frames arrive at 0, 200 and 400 ms and each restarts T2, so the one acknowledgement is due
    // at 400 + 1000 = 1400. Its N(R) of 3 covers all three.
    for (std::uint8_t ns = 0; ns < 3; ++ns) {
        SessionOutput out;
        handle_session_frame(s, Ax25Frame{"QQ0AAA", "QQ0BBB", {}, {'x'}, 0, 0, 0, ctl_iframe(0, ns)},
                             context_at(p, milliseconds(200 * ns)), out);
        // Nothing goes out yet: the frame is only reported.
        EXPECT_TRUE(std::all_of(out.actions.begin(), out.actions.end(),
                                [](const SessionAction& a) { return std::holds_alternative<EmitEvent>(a); }));
    }
    EXPECT_EQ(run(s, p, milliseconds(5000)), (std::vector<std::string>{"1400 RR3-"}));
    EXPECT_FALSE(s.ack_pending);
}

TEST(LinkTimers, WatchRepeatsTheRequestThenGivesUp) {
    struct Case {
        const char* name;
        bool connect;
        std::uint8_t n2;
        std::vector<std::string> want;
    };
    // With T1 40 the waits are 40, then recovery_wait(40, 2) = 80, then recovery_wait(40, 3) =
    // 120, which gives 40, 120 and 240. A disconnect does not use N2: its one repeat and its
    // give-up share the same instant.
    const Case cases[] = {
        {"connect: SABM after T1 and each growing wait, the give-up one wait after the last", true, 2,
         {"40 SABM+", "120 SABM+", "240 session-disconnected Connect timeout (no UA response)"}},
        {"connect with N2 0 still repeats once", true, 0,
         {"40 SABM+", "120 session-disconnected Connect timeout (no UA response)"}},
        {"disconnect: DISC once more after T1, and the give-up with it", false, 5,
         {"40 DISC+", "40 session-disconnected Disconnect timeout (no UA response)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = params(40, c.n2);
        LinkRecord s = connected_tab();
        const auto ctx = context_at(p, milliseconds(0));
        SessionOutput out;
        if (c.connect) {
            // begin_connect prepares the record and connect_request_sent then starts the watch, as
            // if the SABM had been written at time 0. What both put into `out` is dropped; run()
            // collects only what the timers cause.
            begin_connect(s, "qq0bbb", 0, {}, out);
            connect_request_sent(s, "qq0bbb", ctx, out);
            EXPECT_EQ(s.remote, "QQ0BBB");
        } else {
            disconnect_request_sent(s, ctx, out);
        }
        EXPECT_EQ(run(s, p, milliseconds(1000)), c.want);
        EXPECT_EQ(s.state, SessionState::Disconnected);
        EXPECT_FALSE(next_deadline(s));
    }
}

TEST(LinkTimers, AnsweredWatchEndsWithoutAWord) {
    const auto p = params(40, 3);
    LinkRecord s = connected_tab();
    SessionOutput out;
    begin_connect(s, "QQ0BBB", 0, {}, out);
    connect_request_sent(s, "QQ0BBB", context_at(p, milliseconds(0)), out);
    handle_session_frame(s, Ax25Frame{"QQ0AAA", "QQ0BBB", {}, {}, 1, 0, 0, ctl_ua_final},
                         context_at(p, milliseconds(10)), out);
    ASSERT_EQ(s.state, SessionState::Connected);
    // The keep-alive runs on; the watch's deadline passes with nothing sent.
    s.deadlines.keepalive.reset();
    EXPECT_EQ(run(s, p, milliseconds(1000)), std::vector<std::string>{});
}

}  // namespace
}  // namespace vyr
