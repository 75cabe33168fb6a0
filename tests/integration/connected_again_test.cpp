// A tab connected again: its new link has every timer of its own from its
// first frame, whatever the link before it on the tab left running (a
// watch, T2, the keep-alive's next look, T1). Each step is taken on the
// manual clock, so a repeat that comes early, late or never is seen as such.
#include <gtest/gtest.h>

#include <map>

#include "commands/session_commands.h"
#include "integration/connected_fixture.h"

namespace vyr::test {
namespace {

class TabConnectedAgain;

// How the tab's previous link ended, leaving a deadline of its own pending;
// and whom the operator connects to next.
struct History {
    const char* name;
    std::function<void(TabConnectedAgain&)> leave;
    std::string next;
};

class TabConnectedAgain : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        write_settings([](AppSettings& s) { s.callsign = "QQ0AAA"; });
    }

public:  // the cases' histories take the fixture as an argument
    // T1 40 ms (SABM repeats at 40 and 80 ms, the give-up 120 ms after the
    // last), T2 20 ms, the keep-alive looking every 60 ms.
    static LinkParams params() {
        LinkParams p = fast_params();
        p.ka_check_ms = 60;
        p.n2_max = 2;
        return p;
    }

    Remote& remote(const std::string& call) {
        auto& r = remotes[call];
        if (!r) r = std::make_unique<Remote>(station->tnc, call);
        return *r;
    }
    // Frames the station sent to `call` that match.
    std::size_t sent_to(const std::string& call, const std::function<bool(const Ax25Frame&)>& pred) {
        std::size_t n = 0;
        for (const auto& f : remote(call).heard()) n += f.dest == call && pred(f);
        return n;
    }
    static std::function<bool(const Ax25Frame&)> control(std::uint8_t c) {
        return [c](const Ax25Frame& f) { return f.control == c; };
    }
    bool wait_sent(const std::string& call, std::uint8_t c, std::size_t count) {
        return eventually([&] { return sent_to(call, control(c)) >= count; });
    }

    void connect(const std::string& call) {
        const auto sabms = sent_to(call, control(SABM));
        const auto r = ax25_connect(station->state, station->sink, "L1", 0, call, 0, "");
        ASSERT_TRUE(r.is_ok()) << r.error();
        ASSERT_TRUE(wait_sent(call, SABM, sabms + 1));
    }
    void connect_answered(const std::string& call) {
        const auto connected = station->events("session-connected").size();
        connect(call);
        remote(call).send("QQ0AAA", 0, UA, false);
        ASSERT_TRUE(station->wait_event("session-connected", connected + 1));
    }
    void wait_disconnected(const std::string& reason) {
        ASSERT_TRUE(eventually([&] {
            const auto all = station->events("session-disconnected");
            return !all.empty() && all.back().payload["reason"] == reason;
        })) << "never: " << reason;
    }

    // Steps the clock once the tab's timer task sleeps, and returns when it
    // has acted and sleeps again (`after` 0: when the link has no timer
    // left, so nothing sleeps any more).
    void step(std::chrono::milliseconds by, std::size_t after = 1) {
        station->advance(by, 1);
        ASSERT_TRUE(station->clock->wait_for_sleepers(after)) << "the tab's timer task did not sleep again";
    }
    // The frame `c` to `call` goes out exactly `in` from now, and not before;
    // `after` as for step.
    void expect_sent_in(std::chrono::milliseconds in, const std::string& call, std::uint8_t c,
                        std::size_t after = 1) {
        const auto before = sent_to(call, control(c));
        ASSERT_NO_FATAL_FAILURE(step(in - 1ms));
        ASSERT_EQ(sent_to(call, control(c)), before) << "sent before its time";
        ASSERT_NO_FATAL_FAILURE(step(1ms, after));
        ASSERT_TRUE(wait_sent(call, c, before + 1)) << "not sent when its time came";
    }

    void each_history(void (TabConnectedAgain::*check)(const History&));
    void unanswered(const History& h);
    void answered(const History& h);

    std::unique_ptr<Station> station;
    std::map<std::string, std::unique_ptr<Remote>> remotes;
};

const History histories[] = {
    {"the remote refused the first connect with DM, the operator tries again within T1",
     [](TabConnectedAgain& t) {
         t.connect("QQ0BBB");
         t.remote("QQ0BBB").send("QQ0AAA", 0, DM_F, false);
         ASSERT_NO_FATAL_FAILURE(t.wait_disconnected("Connection rejected (DM)"));
         t.station->clock->advance(10ms);
     },
     "QQ0BBB"},
    {"the remote sent a line and DISC, the tab connects again within T2",
     [](TabConnectedAgain& t) {
         t.connect_answered("QQ0BBB");
         t.remote("QQ0BBB").send("QQ0AAA", 0, ctl_iframe(0, 0), true, "bye\r");
         ASSERT_TRUE(t.station->wait_event("session-iframe"));
         t.remote("QQ0BBB").send("QQ0AAA", 0, DISC, true);
         ASSERT_NO_FATAL_FAILURE(t.wait_disconnected("Remote disconnected"));
         t.station->clock->advance(10ms);
     },
     "QQ0BBB"},
    {"the operator's disconnect timed out before the keep-alive's next look",
     [](TabConnectedAgain& t) {
         t.connect_answered("QQ0BBB");
         ASSERT_TRUE(ax25_disconnect(t.station->state, t.station->sink, "L1", 0).is_ok());
         ASSERT_NO_FATAL_FAILURE(t.step(40ms));
         ASSERT_NO_FATAL_FAILURE(t.wait_disconnected("Disconnect timeout (no UA response)"));
     },
     "QQ0BBB"},
    {"the tab connects elsewhere while a line is in flight",
     [](TabConnectedAgain& t) {
         t.connect_answered("QQ0BBB");
         ASSERT_TRUE(ax25_send_iframe(t.station->state, t.station->sink, "L1", 0, "hello").is_ok());
         ASSERT_TRUE(eventually([&] { return t.sent_to("QQ0BBB", is_i) == 1; }));
         t.station->clock->advance(10ms);
     },
     "QQ0CCC"},
};

// Each history in turn on a fresh station; a case that fails leaves the
// others to run.
void TabConnectedAgain::each_history(void (TabConnectedAgain::*check)(const History&)) {
    for (const auto& h : histories) {
        SCOPED_TRACE(h.name);
        station = std::make_unique<Station>("QQ0AAA", params());
        [&] {
            ASSERT_NO_FATAL_FAILURE(h.leave(*this));
            ASSERT_TRUE(station->with_conn([](Connection& c) { return next_deadline(c.sessions[0]).has_value(); }))
                << "the previous link left no deadline: the case shows nothing";
            (this->*check)(h);
        }();
        remotes.clear();
        station.reset();
    }
}

void TabConnectedAgain::unanswered(const History& h) {
    ASSERT_NO_FATAL_FAILURE(connect(h.next));
    ASSERT_NO_FATAL_FAILURE(expect_sent_in(40ms, h.next, SABM));
    ASSERT_NO_FATAL_FAILURE(expect_sent_in(80ms, h.next, SABM));
    const auto ended = station->events("session-disconnected").size();
    ASSERT_NO_FATAL_FAILURE(step(119ms));
    EXPECT_EQ(station->events("session-disconnected").size(), ended) << "given up before its time";
    ASSERT_NO_FATAL_FAILURE(step(1ms, 0));
    ASSERT_NO_FATAL_FAILURE(wait_disconnected("Connect timeout (no UA response)"));
    EXPECT_EQ(station->tab_state(0), SessionState::Disconnected);
}

void TabConnectedAgain::answered(const History& h) {
    Remote& peer = remote(h.next);
    ASSERT_NO_FATAL_FAILURE(connect_answered(h.next));
    // T1: the line nobody acknowledges is polled for.
    ASSERT_TRUE(ax25_send_iframe(station->state, station->sink, "L1", 0, "ping").is_ok());
    ASSERT_NO_FATAL_FAILURE(expect_sent_in(40ms, h.next, ctl_rr_poll(0)));
    EXPECT_EQ(station->tab_state(0), SessionState::TimerRecovery);
    peer.send("QQ0AAA", 0, ctl_rr(1, true), false);
    ASSERT_TRUE(eventually([&] { return station->tab_state(0) == SessionState::Connected; }));
    // T2: the remote's line without P is acknowledged once T2 has run.
    const auto lines = station->events("session-iframe").size();
    peer.send("QQ0AAA", 0, ctl_iframe(1, 0), true, "pong\r");
    ASSERT_TRUE(station->wait_event("session-iframe", lines + 1));
    ASSERT_NO_FATAL_FAILURE(expect_sent_in(20ms, h.next, ctl_rr(1, false)));
    // The disconnect watch: DISC once more after T1, then the give-up.
    const auto discs = sent_to(h.next, control(DISC));
    ASSERT_TRUE(ax25_disconnect(station->state, station->sink, "L1", 0).is_ok());
    ASSERT_TRUE(wait_sent(h.next, DISC, discs + 1));
    // The keep-alive may have stopped itself meanwhile (it looks only while
    // connected), so no timer may be left.
    ASSERT_NO_FATAL_FAILURE(expect_sent_in(40ms, h.next, DISC, 0));
    ASSERT_NO_FATAL_FAILURE(wait_disconnected("Disconnect timeout (no UA response)"));
    EXPECT_EQ(station->tab_state(0), SessionState::Disconnected);
}

TEST_F(TabConnectedAgain, AnUnansweredConnectRepeatsItsSabmAndGivesUp) { each_history(&TabConnectedAgain::unanswered); }

TEST_F(TabConnectedAgain, AnAnsweredConnectRunsT1T2AndTheDisconnectWatch) {
    each_history(&TabConnectedAgain::answered);
}

}  // namespace
}  // namespace vyr::test
