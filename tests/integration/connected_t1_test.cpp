// When T1 runs out: measured from the latest transmission of the frame in
// flight, stopped by its acknowledgement, and in recovery measured from each
// poll. Every step is taken on the manual clock, so a poll that comes a
// moment early or late is seen as such.
#include <gtest/gtest.h>

#include "commands/session_commands.h"
#include "integration/connected_fixture.h"

namespace vyr::test {
namespace {

class T1Timing : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        write_settings([](AppSettings& s) { s.callsign = "QQ0AAA"; });
    }

public:  // the cases' steps take the fixture as an argument

    // T1 2 s, so its recovery waits are 2, 4, 6 and 8 s; the keep-alive
    // looks only when a test asks for it.
    static LinkParams params() {
        LinkParams p = fast_params();
        p.t1_ms = 2000;
        p.n2_max = 3;
        return p;
    }
    void start(LinkParams p = params()) {
        station = std::make_unique<Station>("QQ0AAA", p);
        remote = std::make_unique<Remote>(station->tnc, "QQ0BBB");
        ASSERT_TRUE(ax25_connect(station->state, station->sink, "L1", 0, "QQ0BBB", 0, "").is_ok());
        ASSERT_TRUE(remote->wait_for([](const Ax25Frame& f) { return f.control == 0x3F; }));
        remote->send("QQ0AAA", 0, UA, false);
        ASSERT_TRUE(station->wait_event("session-connected"));
    }
    void send(const std::string& text) {
        ASSERT_TRUE(ax25_send_iframe(station->state, station->sink, "L1", 0, text).is_ok());
    }
    // The remote acknowledges up to `nr`, as a response, with or without F.
    void acknowledge(std::uint8_t nr, bool f) {
        const auto acks = station->events("session-ack").size();
        remote->send("QQ0AAA", 0, ctl_rr(nr, f), false);
        ASSERT_TRUE(station->wait_event("session-ack", acks + 1));
    }

    // Steps the clock once `asleep` timer tasks (one per session) are armed, and returns when
    // `after` are armed again: whatever the step woke has acted by then.
    void step(std::chrono::milliseconds by, std::size_t asleep, std::optional<std::size_t> after = {}) {
        station->advance(by, asleep);
        ASSERT_TRUE(station->clock->wait_for_sleepers(after.value_or(asleep)))
            << "the timer tasks did not settle after the step";
    }

    // Polls T1 has sent ("session-retry" with a retry count, raised under
    // the link's lock before the task sleeps again).
    std::size_t t1_polls() const {
        std::size_t n = 0;
        for (const auto& e : station->events("session-retry")) n += e.payload["retry"] != 0;
        return n;
    }

    // The next T1 poll comes exactly `in` from now, counted `retry`; `asleep`
    // timer tasks sleep meanwhile.
    void expect_poll_in(std::chrono::milliseconds in, int retry, std::size_t asleep) {
        const auto polls = t1_polls();
        const auto heard = remote->count();
        step(in - 1ms, asleep);
        ASSERT_EQ(t1_polls(), polls) << "T1 polled before its time";
        step(1ms, asleep);
        ASSERT_EQ(t1_polls(), polls + 1) << "T1 did not poll when its time came";
        EXPECT_EQ(station->events("session-retry").back().payload["retry"], retry);
        EXPECT_TRUE(remote->wait_for([](const Ax25Frame& f) { return f.control == ctl_rr_poll(0); }, heard));
    }

    std::unique_ptr<Station> station;
    std::unique_ptr<Remote> remote;
};

TEST_F(T1Timing, FirstPollComesT1AfterTheFrameWhateverTheTimerDidBefore) {
    // A frame sent late in an earlier frame's T1, or late in a recovery
    // wait, is still given the whole of T1 from its own transmission.
    struct Case {
        const char* name;
        std::function<void(T1Timing&)> history;  // ends with nothing in flight
    };
    const Case cases[] = {
        {"an earlier frame acknowledged 1.9 s into its T1",
         [](T1Timing& t) {
             t.send("one");
             t.step(1900ms, 1);
             t.acknowledge(1, false);
         }},
        {"a recovery poll answered 3.9 s into its wait",
         [](T1Timing& t) {
             t.send("one");
             t.expect_poll_in(2000ms, 1, 1);
             t.step(3900ms, 1);
             t.acknowledge(1, true);
             ASSERT_EQ(t.station->tab_state(0), SessionState::Connected);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        c.history(*this);
        if (HasFatalFailure()) return;
        send("two");
        expect_poll_in(2000ms, 1, 1);  // one timer task for T1 and the keep-alive
        station.reset();
    }
}

TEST_F(T1Timing, AcknowledgementStopsT1) {
    struct Case {
        const char* name;
        std::function<void(T1Timing&)> acknowledge;
    };
    const Case cases[] = {
        {"RR",
         [](T1Timing& t) {
             t.step(1000ms, 1);
             t.acknowledge(1, false);
         }},
        {"the remote's I-frame",
         [](T1Timing& t) {
             t.step(1000ms, 1);
             t.remote->send("QQ0AAA", 0, static_cast<std::uint8_t>(ctl_iframe(1, 0) | 0x10), true, "reply\r");
             ASSERT_TRUE(t.station->wait_event("session-ack"));
         }},
        {"RR F answering the recovery poll",
         [](T1Timing& t) {
             t.expect_poll_in(2000ms, 1, 1);
             t.step(1000ms, 1);
             t.acknowledge(1, true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        send("one");
        c.acknowledge(*this);
        if (HasFatalFailure()) return;
        // Only the keep-alive runs on; T1's deadline is gone.
        station->with_conn([](Connection& conn) {
            EXPECT_FALSE(conn.sessions[0].deadlines.t1) << "T1 still runs";
            EXPECT_TRUE(conn.sessions[0].deadlines.keepalive);
        });
        const auto polls = t1_polls();
        step(60000ms, 1);
        EXPECT_EQ(t1_polls(), polls);
        EXPECT_EQ(station->tab_state(0), SessionState::Connected);
        station.reset();
    }
}

TEST_F(T1Timing, RecoveryWaitsRunFromEachPollUpToTheRetryLimit) {
    // The keep-alive polls 0.5 s before the T1 of an acknowledged frame
    // would have run out; recovery is timed from that poll all the same.
    auto p = params();
    p.t3_ms = 1000;
    p.ka_check_ms = 1500;
    start(p);
    send("one");
    step(500ms, 1);
    acknowledge(1, false);
    const auto heard = remote->count();
    step(1000ms, 1);  // the keep-alive looks 1 s after the last frame heard, polls and ends
    ASSERT_TRUE(remote->wait_for([](const Ax25Frame& f) { return f.control == ctl_rr_poll(0); }, heard));
    ASSERT_EQ(station->tab_state(0), SessionState::TimerRecovery);

    expect_poll_in(2000ms, 1, 1);
    expect_poll_in(4000ms, 2, 1);
    expect_poll_in(6000ms, 3, 1);
    step(7999ms, 1);
    EXPECT_TRUE(station->events("session-disconnected").empty());
    step(1ms, 1, 0);
    ASSERT_TRUE(station->wait_event("session-disconnected"));
    EXPECT_EQ(station->events("session-disconnected")[0].payload,
              (Json{{"tab", 0}, {"reason", "Retry limit exceeded (T1 recovery)"}}));
    ASSERT_TRUE(remote->wait_for([](const Ax25Frame& f) { return f.control == DM_F; }));
    EXPECT_EQ(remote->heard().back().control, DM_F);
    EXPECT_EQ(t1_polls(), 3u);
    EXPECT_EQ(station->tab_state(0), SessionState::Disconnected);
}

}  // namespace
}  // namespace vyr::test
