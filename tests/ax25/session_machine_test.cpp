/*
 * Drives the session logic of a link as a pure function: a link record, one input and a context go
 * in, and the changed record and a list of actions come out. Most tests are table rows that name a
 * starting record, a received frame and the expected state, actions and events; a shared runner
 * feeds the frame in and compares. Timers are not actions but deadlines in the record, so rows
 * name timer steps that are taken out of the action list and checked against the deadlines. Later
 * tests cover operator lines, board answers, loss of the TNC and the order within one list.
 */
#include "ax25/session_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "ax25/monitor_text.h"

namespace vyr {
namespace {

// The station is QQ0AAA, the peer QQ0BBB; both SSID 0 unless a case says so.
Ax25Frame rx(std::uint8_t control, bool command = true, std::string info = "", std::string from = "QQ0BBB",
             std::string to = "QQ0AAA") {
    Ax25Frame f;
    f.source = std::move(from);
    f.dest = std::move(to);
    f.control = control;
    // 0 marks a command and 1 a response. The difference matters for supervisory frames with the
    // poll/final bit: as a command it asks for an answer, as a response it is one.
    f.source_c = command ? 0 : 1;
    f.info.assign(info.begin(), info.end());
    return f;
}

// ctl_iframe takes no poll flag, so bit 0x10 is added here. i_ctl(0, 2, true) is 0x04 | 0x10 =
// 0x14.
std::uint8_t i_ctl(std::uint8_t nr, std::uint8_t ns, bool p = false) {
    return static_cast<std::uint8_t>(ctl_iframe(nr, ns) | (p ? 0x10 : 0));
}
std::uint8_t rr_ctl(std::uint8_t nr, bool pf = false) { return ctl_rr(nr, pf); }
// RNR differs from RR in bit 0x04 alone: N(R) 4 gives 0x81 as RR and 0x85 as RNR.
std::uint8_t rnr_ctl(std::uint8_t nr, bool pf = false) { return static_cast<std::uint8_t>(ctl_rr(nr, pf) | 0x04); }
std::uint8_t rej_ctl(std::uint8_t nr, bool pf = false) { return ctl_rej(nr, pf); }

LinkRecord tab_session(SessionState state, std::string remote = "QQ0BBB") {
    LinkRecord s;
    s.state = state;
    s.remote = std::move(remote);
    return s;
}

// The two kinds of incoming slot. A direct chat belongs to a tab and raises events for it; a board
// user's session is quiet, so its rows expect an empty event list. Both start disconnected, and
// tests set another state where they need one.
LinkRecord incoming(bool direct_chat) {
    LinkRecord s;
    s.table = SlotTable::Incoming;
    s.index = 1;
    s.incoming = true;
    s.direct_chat = direct_chat;
    s.quiet = !direct_chat;
    s.tab = direct_chat ? 2 : 0;
    s.remote = "QQ0BBB";
    s.local_call = "QQ0AAA";
    return s;
}

// One frame sent by us and not yet acknowledged.
LinkRecord with_outstanding(LinkRecord s, std::uint8_t ns) {
    s.outstanding = true;
    s.outstanding_ns = ns;
    s.outstanding_text = "hello";
    // V(S) is kept one past the frame in flight, counted modulo 8: N(S) 3 gives 4, and 7 gives 0.
    // The N(R) checks depend on this pairing.
    s.vs = static_cast<std::uint8_t>((ns + 1) % 8);
    return s;
}

std::string describe(const SessionAction& action) {
    // std::visit needs an overload for every kind of action, so adding a kind to the variant stops
    // this from compiling until it has a text here.
    struct V {
        std::string operator()(const SendSupervisory& a) const {
            return std::string(a.reject ? "REJ" : "RR") + " nr=" + std::to_string(a.nr) + " f=" + std::to_string(a.f);
        }
        std::string operator()(const SendFrame& a) const {
            auto f = parse_ax25_frame(a.frame.bytes);
            return f ? "frame " + control_name(f->control) : "frame ?";
        }
        std::string operator()(const Retransmit&) const { return "Retransmit"; }
        std::string operator()(const ReleaseSlot&) const { return "ReleaseSlot"; }
        std::string operator()(const EmitEvent& a) const { return "Emit " + a.event + " " + a.payload.dump(); }
        std::string operator()(const BoardWelcome&) const { return "BoardWelcome"; }
        std::string operator()(const FeedBoard& a) const { return "FeedBoard " + a.text; }
        std::string operator()(const SendNext&) const { return "SendNext"; }
        std::string operator()(const ClearLinkWork&) const { return "ClearLinkWork"; }
        std::string operator()(const BoardDrained&) const { return "BoardDrained"; }
        std::string operator()(const BoardTncLost&) const { return "BoardTncLost"; }
        // A "request" is a frame asked for on the operator's behalf that takes effect once
        // written. It gets its own word so that a test can tell it from a plain "frame".
        std::string operator()(const RequestFrame& a) const {
            auto f = parse_ax25_frame(a.frame.bytes);
            return f ? "request " + control_name(f->control) : "request ?";
        }
        std::string operator()(const Refused& a) const { return "Refused " + a.error; }
    };
    return std::visit(V{}, action);
}

// The output's actions without its events (events_of).
std::vector<std::string> describe(const SessionOutput& out) {
    std::vector<std::string> v;
    for (const auto& a : out.actions)
        if (!std::holds_alternative<EmitEvent>(a)) v.push_back(describe(a));
    return v;
}

// The timers are deadlines in the record. A case names what a frame does to
// them among its actions, in the order it happens ("StartKeepalive",
// "CancelKeepalive", "StartConnectWatch", "RestartT1", "StopT1",
// "RestartDelayedAck", "StopDelayedAck"; a link reset, "ClearLinkWork",
// stops T1, T2 and the watch first). Every timer starts out running toward
// kBefore, so a timer a case does not name must still run toward it.
const LinkTime kNow = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
// An hour before kNow, so a timer that the code sets, which ends at or after kNow, cannot be
// mistaken for one left alone. The tests using it do not expire timers, so an overdue deadline
// just stays in the record.
const LinkTime kBefore = kNow - std::chrono::hours(1);

void start_every_timer(LinkRecord& s) { s.deadlines = LinkDeadlines{kBefore, kBefore, kBefore, kBefore}; }

// The names here and those handled in expect_timers must stay the same set. A step missing here
// would be compared as an action and fail; one missing there would go unchecked.
bool is_timer_step(const std::string& name) {
    static const std::vector<std::string> steps = {"StartKeepalive", "CancelKeepalive", "StartConnectWatch",
                                                   "RestartT1",      "StopT1",          "RestartDelayedAck",
                                                   "StopDelayedAck"};
    return std::find(steps.begin(), steps.end(), name) != steps.end();
}

// The actions a case expects, without its timer steps.
std::vector<std::string> without_timer_steps(const std::vector<std::string>& expected) {
    std::vector<std::string> v;
    for (const auto& e : expected)
        if (!is_timer_step(e)) v.push_back(e);
    return v;
}

// Works out the deadlines a case implies and compares all four, so a timer changed without being
// named fails as well. The order of timer steps relative to actions is not checked, since the
// steps are removed from the list before that comparison.
void expect_timers(const LinkRecord& s, const std::vector<std::string>& expected, const SessionContext& ctx) {
    using std::chrono::milliseconds;
    LinkDeadlines want{kBefore, kBefore, kBefore, kBefore};
    // Applied before the loop, wherever the name stands in the list, so that a timer step in the
    // same case is laid over the reset.
    if (std::find(expected.begin(), expected.end(), "ClearLinkWork") != expected.end())
        want.t1 = want.t2 = want.watch = std::nullopt;
    for (const auto& e : expected) {
        if (e == "StartKeepalive") want.keepalive = ctx.now + milliseconds(ctx.params.ka_check_ms);
        if (e == "CancelKeepalive") want.keepalive.reset();
        if (e == "StartConnectWatch") want.watch = ctx.now + milliseconds(ctx.params.t1_ms);
        if (e == "StopT1") want.t1.reset();
        if (e == "RestartDelayedAck") want.t2 = ctx.now + milliseconds(ctx.params.t2_ms);
        if (e == "StopDelayedAck") want.t2.reset();
        // The wait depends on the state and retry count after the frame. With T1 3000 and
        // retry_count 2 in recovery it is recovery_wait(3000, 3) = 9000 from now; in Connected it
        // is plain T1, 3000.
        if (e == "RestartT1")
            want.t1 = ctx.now + (s.state == SessionState::TimerRecovery ? recovery_wait(ctx.params.t1_ms, s.retry_count + 1u)
                                                                        : milliseconds(ctx.params.t1_ms));
    }
    EXPECT_EQ(s.deadlines.t1, want.t1) << "T1";
    EXPECT_EQ(s.deadlines.t2, want.t2) << "T2";
    EXPECT_EQ(s.deadlines.keepalive, want.keepalive) << "keep-alive";
    EXPECT_EQ(s.deadlines.watch, want.watch) << "watch";
    // Kind and attempt mean something only for a watch this frame started; one still at kBefore
    // was never given them by the code.
    if (want.watch && *want.watch != kBefore) {
        EXPECT_EQ(s.deadlines.watch_kind, WatchKind::Connect);
        EXPECT_EQ(s.deadlines.watch_attempt, 1u);
    }
}

// The actions and the timers of one frame's outcome against a case.
void expect_outcome(const LinkRecord& s, const SessionOutput& out, const std::vector<std::string>& expected,
                    const SessionContext& ctx) {
    EXPECT_EQ(describe(out), without_timer_steps(expected));
    expect_timers(s, expected, ctx);
}

std::vector<std::string> events_of(const SessionOutput& out) {
    std::vector<std::string> v;
    for (const auto& a : out.actions)
        if (const auto* e = std::get_if<EmitEvent>(&a)) v.push_back(e->event + " " + e->payload.dump());
    return v;
}

// The three intervals differ (3000, 1000 and 60000 ms), so a deadline computed from the wrong
// parameter misses its expected time. The board fields stay at their defaults, and tests that need
// a board set them.
SessionContext station_context() {
    SessionContext ctx;
    ctx.local_call = "QQ0AAA";
    ctx.local_ssid = 0;
    ctx.now = kNow;
    ctx.params.t1_ms = 3000;
    ctx.params.t2_ms = 1000;
    ctx.params.ka_check_ms = 60000;
    return ctx;
}

// One table line. `session` is a function, so each row starts from a fresh record, and `check` is
// an optional last look at the record for what state, actions and events do not show.
struct Row {
    const char* name;
    std::function<LinkRecord()> session;
    Ax25Frame frame;
    SessionState state;
    std::vector<std::string> actions;
    std::vector<std::string> events;
    std::function<void(const LinkRecord&)> check = nullptr;
};

void run_rows(const std::vector<Row>& rows, const SessionContext& ctx = station_context()) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LinkRecord s = row.session();
        start_every_timer(s);
        SessionOutput out;
        handle_session_frame(s, row.frame, ctx, out);
        // States are compared by name so that a failure prints words instead of enum numbers.
        EXPECT_EQ(session_state_name(s.state), session_state_name(row.state));
        expect_outcome(s, out, row.actions, ctx);
        EXPECT_EQ(events_of(out), row.events);
        if (row.check) row.check(s);
    }
}

using S = SessionState;

TEST(SessionMachine, Disconnected) {
    const auto remembered = [] { return tab_session(S::Disconnected); };
    // A remembered remote gets a DM to its SABM or DISC, with F copied from P, while other callers
    // and other frames get silence. In the direct chat row the keep-alive is not named: it was
    // already running, so accepting the SABM leaves its deadline alone.
    run_rows({
        {"SABM from a remembered remote gets DM with F = P", remembered, rx(0x3F), S::Disconnected, {"frame DM+"}, {}},
        {"DISC with P clear gets DM with F clear", remembered, rx(0x43), S::Disconnected, {"frame DM-"}, {}},
        {"SABM from a station the tab does not remember", [] { return tab_session(S::Disconnected, ""); }, rx(0x3F),
         S::Disconnected, {}, {}},
        {"SABM to another callsign", remembered, rx(0x3F, true, "", "QQ0BBB", "QQ0ZZZ"), S::Disconnected, {}, {}},
        {"I-frame is ignored", remembered, rx(i_ctl(0, 0)), S::Disconnected, {}, {}},
        {"direct chat SABM is accepted", [] { return incoming(true); }, rx(0x3F), S::Connected, {"ClearLinkWork", "frame UA+"},
         {R"#(session-connected {"tab":2,"remote":"QQ0BBB","incoming":true})#"},
         [](const LinkRecord& s) { EXPECT_TRUE(s.last_activity.has_value()); }},
        {"board SABM without a board store does nothing", [] { return incoming(false); }, rx(0x3F), S::Disconnected,
         {}, {}},
    });

    SessionContext with_board = station_context();
    // The same SABM that does nothing in the table above is accepted once a board store exists.
    // The welcome comes after the UA, when the caller's link is up.
    with_board.board_available = true;
    run_rows({{"board SABM is accepted and welcomed", [] { return incoming(false); }, rx(0x3F), S::Connected,
               {"ClearLinkWork", "frame UA+", "BoardWelcome"}, {}}},
             with_board);

    SessionContext busy = station_context();
    // The list names the peers with whom a link is held. With the caller on it, a tab that merely
    // remembers that station must not send DM, which would tell the peer that its live link is
    // gone.
    busy.address_list = {{"QQ0BBB", 0}};
    run_rows({{"no DM while another tab holds a link with the caller", remembered, rx(0x3F), S::Disconnected, {},
               {}}},
             busy);
}

TEST(SessionMachine, DisconnectedDmGoesToTheCallerWithoutDigipeaters) {
    LinkRecord s = tab_session(S::Disconnected);
    s.remote_ssid = 4;
    // A path is set in the record so that the empty `via` of the DM below shows that it was left
    // out on purpose.
    s.via = {"QQ0CCC-1"};
    Ax25Frame f = rx(0x3F);
    // Must equal the remembered remote_ssid, otherwise the caller would be a different station and
    // get no DM at all.
    f.source_ssid = 4;
    SessionOutput out;
    handle_session_frame(s, f, station_context(), out);
    ASSERT_EQ(out.actions.size(), 1u);
    const auto dm = parse_ax25_frame(std::get<SendFrame>(out.actions[0]).frame.bytes);
    ASSERT_TRUE(dm);
    EXPECT_EQ(dm->dest, "QQ0BBB");
    EXPECT_EQ(dm->dest_ssid, 4);
    EXPECT_EQ(dm->source, "QQ0AAA");
    EXPECT_EQ(dm->source_c, 1);  // response
    EXPECT_TRUE(dm->via.empty());
    // This flag travels in the output, so it is how the next session given the same frame learns
    // that a DM has gone out.
    EXPECT_TRUE(out.dm_sent);
}

TEST(SessionMachine, OneDmPerReceivedFrame) {
    LinkRecord a = tab_session(S::Disconnected);
    LinkRecord b = tab_session(S::Disconnected);
    SessionOutput out;
    handle_session_frame(a, rx(0x3F), station_context(), out);
    // Both tabs remember the caller and share one output, as when one received frame is offered to
    // several sessions. The second finds the DM already recorded and adds nothing.
    handle_session_frame(b, rx(0x3F), station_context(), out);
    EXPECT_EQ(describe(out), std::vector<std::string>{"frame DM+"});
}

TEST(SessionMachine, SabmAcceptedInDisconnectedStartsClean) {
    LinkRecord s = incoming(true);
    // Values left over from an earlier link. If they survived, the first frame of the new link
    // would carry the wrong numbers, and sending would wait for an acknowledgement that cannot
    // come.
    s.vs = 5;
    s.vr = 3;
    s.outstanding = true;
    start_every_timer(s);
    SessionOutput out;
    handle_session_frame(s, rx(0x3F), station_context(), out);
    EXPECT_EQ(s.state, S::Connected);
    EXPECT_EQ(s.vs, 0);
    EXPECT_EQ(s.vr, 0);
    EXPECT_FALSE(s.outstanding);
    // The queued text, board input and T1, T2 and the watch go before
    // anything else the frame asks for.
    expect_outcome(s, out, {"ClearLinkWork", "frame UA+"}, station_context());
}

TEST(SessionMachine, AwaitingConnect) {
    const auto waiting = [] {
        LinkRecord s = tab_session(S::AwaitingConnect);
        // Not zero, so that the reset made by the UA can be seen.
        s.vs = 3;
        return s;
    };
    const std::string connected = R"#(session-connected {"tab":0,"remote":"QQ0BBB","remote_ssid":0})#";
    // UA and DM count only with F set, since the SABM went out with P. A crossing SABM is answered
    // but does not connect; the session still waits for its own UA. After a DM the remote stays in
    // the record, and the watch is not named, so its deadline must be untouched.
    run_rows({
        {"UA with F connects", waiting, rx(0x73, false), S::Connected, {"ClearLinkWork", "StartKeepalive"}, {connected},
         [](const LinkRecord& s) {
             EXPECT_EQ(s.vs, 0);
             EXPECT_TRUE(s.last_activity.has_value());
         }},
        {"UA without F is ignored", waiting, rx(0x63, false), S::AwaitingConnect, {}, {}},
        {"DM with F rejects", waiting, rx(0x1F, false), S::Disconnected, {"CancelKeepalive"},
         {R"#(session-disconnected {"tab":0,"reason":"Connection rejected (DM)"})#"},
         [](const LinkRecord& s) { EXPECT_EQ(s.remote, "QQ0BBB"); }},
        {"DM without F is ignored", waiting, rx(0x0F, false), S::AwaitingConnect, {}, {}},
        {"DISC with P gets DM F", waiting, rx(0x53), S::AwaitingConnect, {"frame DM+"}, {}},
        {"DISC without P gets DM without F", waiting, rx(0x43), S::AwaitingConnect, {"frame DM-"}, {}},
        {"SABM collision is answered with UA", waiting, rx(0x3F), S::AwaitingConnect, {"frame UA+"}, {}},
        {"UA from another station is ignored", waiting, rx(0x73, false, "", "QQ0XYZ"), S::AwaitingConnect, {}, {}},
        {"S-frames are ignored", waiting, rx(rr_ctl(0, true)), S::AwaitingConnect, {}, {}},
    });
}

TEST(SessionMachine, ConnectedAcknowledgements) {
    // Frame 3 is in flight and V(S) is 4, so N(R) may be 3 (not yet received) or 4 (acknowledged).
    // Other values cannot come from a peer that is in step.
    const auto in_flight = [] { return with_outstanding(tab_session(S::Connected), 3); };
    const auto idle_vs2 = [] {
        LinkRecord s = tab_session(S::Connected);
        s.vs = 2;
        return s;
    };
    // What an impossible N(R) leads to: the work of the old link is dropped, a SABM with P goes
    // out and the connect watch starts over. The session goes to AwaitingConnect.
    const std::vector<std::string> reestablish = {"ClearLinkWork", "frame SABM+", "StartConnectWatch"};
    // The rows go by where N(R) stands against V(S): equal acknowledges, naming the frame in
    // flight waits (RR, RNR) or retransmits (REJ), and anything else sets the link up again. With
    // V(S) 2 and nothing in flight, 2 is the one valid value and is still reported as an
    // acknowledgement. A poll is answered first, whatever the N(R) goes on to cause.
    run_rows({
        {"RR N(R)=V(S) acknowledges", in_flight, rx(rr_ctl(4), false), S::Connected, {"StopT1", "SendNext"},
         {R"#(session-ack {"tab":0,"nr":4})#"},
         [](const LinkRecord& s) {
             EXPECT_FALSE(s.outstanding);
             EXPECT_TRUE(s.outstanding_text.empty());
         }},
        {"RR naming the outstanding frame changes nothing", in_flight, rx(rr_ctl(3), false), S::Connected, {}, {},
         [](const LinkRecord& s) { EXPECT_TRUE(s.outstanding); }},
        {"RR beyond V(S) re-establishes", in_flight, rx(rr_ctl(5), false), S::AwaitingConnect, reestablish, {},
         [](const LinkRecord& s) {
             EXPECT_EQ(s.vs, 0);
             EXPECT_EQ(s.vr, 0);
             EXPECT_FALSE(s.outstanding);
         }},
        {"RR = V(S) with nothing outstanding still acks", idle_vs2, rx(rr_ctl(2), false), S::Connected,
         {"StopT1", "SendNext"}, {R"#(session-ack {"tab":0,"nr":2})#"}},
        {"RR != V(S) with nothing outstanding re-establishes", idle_vs2, rx(rr_ctl(1), false), S::AwaitingConnect,
         reestablish, {}},
        {"RR poll is answered with RR F before the ack", in_flight, rx(rr_ctl(4, true), true), S::Connected,
         {"RR nr=0 f=1", "StopT1", "SendNext"}, {R"#(session-ack {"tab":0,"nr":4})#"}},
        {"RNR marks the peer busy", in_flight, rx(rnr_ctl(3), false), S::Connected, {}, {},
         [](const LinkRecord& s) { EXPECT_TRUE(s.peer_busy); }},
        {"REJ naming the outstanding frame retransmits", in_flight, rx(rej_ctl(3), false), S::Connected,
         {"Retransmit", "RestartT1"}, {},
         [](const LinkRecord& s) {
             EXPECT_TRUE(s.outstanding);
             EXPECT_EQ(s.outstanding_ns, 3);
             EXPECT_EQ(s.vs, 4);
         }},
        {"REJ = V(S) acknowledges", in_flight, rx(rej_ctl(4), false), S::Connected, {"StopT1", "SendNext"},
         {R"#(session-ack {"tab":0,"nr":4})#"}},
        {"REJ with invalid N(R) re-establishes", in_flight, rx(rej_ctl(6), false), S::AwaitingConnect, reestablish,
         {}},
        {"REJ poll gets RR F", in_flight, rx(rej_ctl(3, true), true), S::Connected,
         {"RR nr=0 f=1", "Retransmit", "RestartT1"}, {}},
    });
}

TEST(SessionMachine, RejClearsPeerBusy) {
    LinkRecord s = with_outstanding(tab_session(S::Connected), 3);
    s.peer_busy = true;
    SessionOutput out;
    // A REJ means the peer takes information again, so it ends the busy condition an earlier RNR
    // had set, here in the same step as acknowledging frame 3.
    handle_session_frame(s, rx(rej_ctl(4), false), station_context(), out);
    EXPECT_FALSE(s.peer_busy);
}

TEST(SessionMachine, ModuloEightWrap) {
    // The frame in flight has the highest number, so its acknowledgement is N(R) 0. A plain
    // comparison of sizes would call 0 older than 7.
    const auto wrapped = [] { return with_outstanding(tab_session(S::Connected), 7); };  // V(S) = 0
    run_rows({
        {"N(R) 0 acknowledges frame 7", wrapped, rx(rr_ctl(0), false), S::Connected, {"StopT1", "SendNext"},
         {R"#(session-ack {"tab":0,"nr":0})#"}},
        {"N(R) 7 acknowledges nothing", wrapped, rx(rr_ctl(7), false), S::Connected, {}, {}},
        {"N(R) 1 is invalid", wrapped, rx(rr_ctl(1), false), S::AwaitingConnect,
         {"ClearLinkWork", "frame SABM+", "StartConnectWatch"}, {}},
    });
    // Goes through all eight values of the three-bit field: with frame 7 in flight exactly 7 and 0
    // pass.
    for (std::uint8_t nr = 0; nr < 8; ++nr) {
        LinkRecord s = with_outstanding(tab_session(S::Connected), 7);
        EXPECT_EQ(nr_is_valid(s, nr), nr == 7 || nr == 0) << int(nr);
    }
}

TEST(SessionMachine, ConnectedUnnumbered) {
    const auto connected = [] { return with_outstanding(tab_session(S::Connected), 1); };
    // A DM or DISC closes without ClearLinkWork, so V(S) stays at 2 and T1, T2 and the watch are
    // left as they were. A SABM from the peer does reset: numbers to 0 and the frame in flight
    // dropped, with the session still Connected. A frame from the peer to a third station proves
    // that the peer is on the air and updates last_activity, but its DISC does not concern this
    // link.
    run_rows({
        {"DM from the remote closes", connected, rx(0x0F, false), S::Disconnected, {"CancelKeepalive"},
         {R"#(session-disconnected {"tab":0,"reason":"Remote disconnected (DM)"})#"},
         [](const LinkRecord& s) {
             EXPECT_FALSE(s.outstanding);
             EXPECT_EQ(s.remote, "QQ0BBB");
             EXPECT_EQ(s.vs, 2);  // a close is not a reset
         }},
        {"our own DM to the remote heard back closes", connected, rx(0x1F, false, "", "QQ0AAA", "QQ0BBB"),
         S::Disconnected, {"CancelKeepalive"},
         {R"#(session-disconnected {"tab":0,"reason":"Remote disconnected (DM)"})#"}},
        {"DISC is answered and closes", connected, rx(0x53), S::Disconnected, {"frame UA+", "CancelKeepalive"},
         {R"#(session-disconnected {"tab":0,"reason":"Remote disconnected"})#"}},
        {"SABM resets the link and stays connected", connected, rx(0x3F), S::Connected, {"ClearLinkWork", "frame UA+"},
         {R"#(session-connected {"tab":0,"remote":"QQ0BBB","remote_ssid":0})#"},
         [](const LinkRecord& s) {
             EXPECT_EQ(s.vs, 0);
             EXPECT_FALSE(s.outstanding);
         }},
        {"FRMR re-establishes", connected, rx(0x87, false), S::AwaitingConnect,
         {"ClearLinkWork", "frame SABM+", "StartConnectWatch"}, {},
         [](const LinkRecord& s) { EXPECT_TRUE(s.last_activity.has_value()); }},
        {"frame from the remote to someone else only counts as activity", connected,
         rx(0x53, true, "", "QQ0BBB", "QQ0XYZ"), S::Connected, {}, {},
         [](const LinkRecord& s) { EXPECT_TRUE(s.last_activity.has_value()); }},
        {"frame from a stranger is ignored", connected, rx(0x53, true, "", "QQ0XYZ"), S::Connected, {}, {},
         [](const LinkRecord& s) { EXPECT_FALSE(s.last_activity.has_value()); }},
    });
}

TEST(SessionMachine, ConnectedIFrames) {
    const auto fresh = [] {
        LinkRecord s = tab_session(S::Connected);
        s.vr = 2;
        return s;
    };
    // A REJ for the gap at N(S) 2 has gone out already. Until that frame arrives no second REJ may
    // follow, because another one would make the peer send the same frames again.
    const auto gap_rejected = [] {
        LinkRecord s = tab_session(S::Connected);
        s.vr = 2;
        s.reject_sent = true;
        return s;
    };
    // With V(R) 2, frame 2 raises it to 3 and starts T2, or with P is answered at once and T2
    // stops. Frame 3 is out of sequence: V(R) stays 2 and one REJ names the missing frame. N(R) is
    // judged before the information, so an impossible one discards the text, and an
    // acknowledgement is reported ahead of it.
    run_rows({
        {"in sequence without P: delayed ack", fresh, rx(i_ctl(0, 2), true, "hi\r"), S::Connected,
         {"RestartDelayedAck"}, {R"#(session-iframe {"tab":0,"text":"hi\n","ns":2})#"},
         [](const LinkRecord& s) {
             EXPECT_EQ(s.vr, 3);
             EXPECT_TRUE(s.ack_pending);
             EXPECT_EQ(s.ack_nr, 3);
         }},
        {"in sequence with P: RR F at once", fresh, rx(i_ctl(0, 2, true), true, "hi"), S::Connected,
         {"StopDelayedAck", "RR nr=3 f=1"}, {R"#(session-iframe {"tab":0,"text":"hi","ns":2})#"},
         [](const LinkRecord& s) { EXPECT_FALSE(s.ack_pending); }},
        {"empty information raises nothing but is acknowledged", fresh, rx(i_ctl(0, 2)), S::Connected,
         {"RestartDelayedAck"}, {}},
        {"out of sequence: one REJ", fresh, rx(i_ctl(0, 3), true, "lost"), S::Connected, {"REJ nr=2 f=0"}, {},
         [](const LinkRecord& s) {
             EXPECT_TRUE(s.reject_sent);
             EXPECT_EQ(s.vr, 2);
         }},
        {"out of sequence with P: REJ F", fresh, rx(i_ctl(0, 3, true)), S::Connected, {"REJ nr=2 f=1"}, {}},
        {"second out of sequence: nothing", gap_rejected, rx(i_ctl(0, 4)), S::Connected, {}, {}},
        {"second out of sequence with P: RR F", gap_rejected, rx(i_ctl(0, 4, true)), S::Connected,
         {"RR nr=2 f=1"}, {}},
        {"the missing frame closes the gap", gap_rejected, rx(i_ctl(0, 2), true, "x"), S::Connected,
         {"RestartDelayedAck"}, {R"#(session-iframe {"tab":0,"text":"x","ns":2})#"},
         [](const LinkRecord& s) { EXPECT_FALSE(s.reject_sent); }},
        {"invalid N(R) discards the frame", fresh, rx(i_ctl(5, 2), true, "x"), S::AwaitingConnect,
         {"ClearLinkWork", "frame SABM+", "StartConnectWatch"}, {}},
        {"I-frame acknowledging our frame", [] { return with_outstanding(tab_session(S::Connected), 0); },
         rx(i_ctl(1, 0), true, "x"), S::Connected, {"StopT1", "SendNext", "RestartDelayedAck"},
         {R"#(session-ack {"tab":0,"nr":1})#", R"#(session-iframe {"tab":0,"text":"x","ns":0})#"}},
    });
}

TEST(SessionMachine, LineEndsOfReceivedText) {
    // CR LF counts as a single line end and a lone CR as another, which gives "a", "b" and "c" on
    // three lines. cr_to_lf in the NET/ROM code differs: it would make two of the pair.
    const std::uint8_t crlf[] = {'a', '\r', '\n', 'b', '\r', 'c'};
    EXPECT_EQ(received_display_text(crlf), "a\nb\nc");
    const std::uint8_t invalid[] = {'A', 0x80, '\r'};
    EXPECT_EQ(received_display_text(invalid), "A\xC2\xB7\n");
}

TEST(SessionMachine, ChatBellAndBoardInput) {
    const auto chat = [] {
        LinkRecord s = incoming(true);
        s.state = S::Connected;
        return s;
    };
    const auto board_user = [] {
        LinkRecord s = incoming(false);
        s.state = S::Connected;
        return s;
    };
    // The text is reported unchanged, spaces and capitals included, and the bell comes as a second
    // event after it. A word that merely begins with the command does not ring.
    run_rows({
        {"bell after the text", chat, rx(i_ctl(0, 0), true, " :BeLL "), S::Connected,
         {"RestartDelayedAck"},
         {R"#(session-iframe {"tab":2,"text":" :BeLL ","ns":0})#", R"#(chat-bell {"tab":2})#"}},
        {"no bell for a longer word", chat, rx(i_ctl(0, 0), true, ":bells"), S::Connected, {"RestartDelayedAck"},
         {R"#(session-iframe {"tab":2,"text":":bells","ns":0})#"}},
    });
    SessionContext board_ctx = station_context();
    // With this set, received text goes to the board as a FeedBoard action. The session being
    // quiet, ":ring" raises neither a text event nor a bell.
    board_ctx.board_user = true;
    run_rows({
        {"board user text goes to the board, quietly", board_user, rx(i_ctl(0, 0), true, ":ring"), S::Connected,
         {"FeedBoard :ring", "RestartDelayedAck"}, {}},
    },
             board_ctx);
    // White space around the command is trimmed by Unicode characters, not bytes, and letter case
    // does not matter.
    for (const char* yes : {":ring", ":RING", "  :Bell\t", ":bElL", ":ring\u00a0", "\v:bell\v", "\u3000:RING\u2028"})
        EXPECT_TRUE(is_bell_command(yes)) << yes;
    // A no-break space inside the word breaks it, and a lone 0xA0 byte is not valid UTF-8, so it
    // is not a space that could be trimmed.
    for (const char* no : {"ring", ": ring", ":rings", ":bel", "", "x:bell", ":r\u00a0ng", "\xa0:ring"})
        EXPECT_FALSE(is_bell_command(no)) << no;
}

TEST(SessionMachine, AwaitingDisconnect) {
    const auto closing = [] { return with_outstanding(tab_session(S::AwaitingDisconnect), 2); };
    const std::string done = R"#(session-disconnected {"tab":0,"reason":"Disconnected"})#";
    // A close the operator asked for also forgets the remote, whereas a DM that rejects a connect
    // or ends a live link leaves it in the record.
    const auto cleared = [](const LinkRecord& s) {
        EXPECT_TRUE(s.remote.empty());
        EXPECT_EQ(s.vs, 0);
    };
    // UA and DM both end the wait, and the DM needs no F here, unlike in AwaitingConnect. Other
    // frames are ignored unless they poll; a poll gets DM with F, so a peer that has not yet heard
    // the DISC learns that the link is gone.
    run_rows({
        {"UA completes", closing, rx(0x73, false), S::Disconnected, {"ClearLinkWork", "CancelKeepalive"}, {done}, cleared},
        {"DM completes", closing, rx(0x0F, false), S::Disconnected, {"ClearLinkWork", "CancelKeepalive"}, {done}, cleared},
        {"RR without P is ignored", closing, rx(rr_ctl(0)), S::AwaitingDisconnect, {}, {}},
        {"RR with P gets DM F", closing, rx(rr_ctl(0, true)), S::AwaitingDisconnect, {"frame DM+"}, {}},
        {"I with P gets DM F", closing, rx(i_ctl(0, 0, true), true, "x"), S::AwaitingDisconnect, {"frame DM+"}, {}},
        {"SABM is ignored", closing, rx(0x3F), S::AwaitingDisconnect, {}, {}},
    });
}

TEST(SessionMachine, TimerRecovery) {
    // Frame 3 is unacknowledged after two polls, with V(S) 4. A retry count other than 0 lets the
    // rows show which answers reset it.
    const auto recovering = [] {
        LinkRecord s = with_outstanding(tab_session(S::TimerRecovery), 3);
        s.retry_count = 2;
        return s;
    };
    const auto polled = [] {  // the keep-alive's poll: nothing in flight
        LinkRecord s = tab_session(S::TimerRecovery);
        s.vs = 4;
        s.retry_count = 1;
        return s;
    };
    const std::string ack4 = R"#(session-ack {"tab":0,"nr":4})#";
    const auto back = [](const LinkRecord& s) {
        EXPECT_EQ(s.retry_count, 0);
        EXPECT_TRUE(s.last_activity.has_value());
    };
    // N(R) 4 in a supervisory frame ends recovery even without F, and the keep-alive is then set
    // anew although it was running. Naming frame 3 with F retransmits and stays in recovery: RR
    // keeps retry_count 2, so T1 is 9000 ms, while REJ sets it to 0, so T1 is 3000. A poll from
    // the peer naming frame 3 is only answered, since a command is not the reply to our own poll.
    run_rows({
        {"RR F = V(S) recovers", recovering, rx(rr_ctl(4, true), false), S::Connected, {"StartKeepalive", "StopT1", "SendNext"},
         {ack4}, back},
        {"RR F naming the lost frame retransmits", recovering, rx(rr_ctl(3, true), false), S::TimerRecovery,
         {"Retransmit", "RestartT1"}, {},
         [](const LinkRecord& s) { EXPECT_EQ(s.retry_count, 2); }},
        {"RR F with invalid N(R) re-establishes", recovering, rx(rr_ctl(6, true), false), S::AwaitingConnect,
         {"ClearLinkWork", "frame SABM+", "StartConnectWatch"}, {}},
        {"RNR F = V(S) recovers but marks busy", recovering, rx(rnr_ctl(4, true), false), S::Connected,
         {"StartKeepalive", "StopT1", "SendNext"}, {ack4},
         [](const LinkRecord& s) { EXPECT_TRUE(s.peer_busy); }},
        {"plain RR = V(S) recovers", recovering, rx(rr_ctl(4), false), S::Connected, {"StartKeepalive", "StopT1", "SendNext"},
         {ack4}, back},
        {"RR poll naming the lost frame: RR F only", recovering, rx(rr_ctl(3, true), true), S::TimerRecovery,
         {"RR nr=0 f=1"}, {}},
        {"REJ F = V(S) recovers", recovering, rx(rej_ctl(4, true), false), S::Connected,
         {"StartKeepalive", "StopT1", "SendNext"}, {ack4}, back},
        {"REJ F naming the lost frame retransmits", recovering, rx(rej_ctl(3, true), false), S::TimerRecovery,
         {"Retransmit", "RestartT1"}, {},
         [](const LinkRecord& s) { EXPECT_EQ(s.retry_count, 0); }},
        {"DM closes", recovering, rx(0x0F, false), S::Disconnected, {"CancelKeepalive"},
         {R"#(session-disconnected {"tab":0,"reason":"Remote disconnected (DM)"})#"}},
        {"DISC closes", recovering, rx(0x53), S::Disconnected, {"frame UA+", "CancelKeepalive"},
         {R"#(session-disconnected {"tab":0,"reason":"Remote disconnected"})#"}},
        {"SABM reconnects", recovering, rx(0x3F), S::Connected, {"ClearLinkWork", "frame UA+", "StartKeepalive"},
         {R"#(session-connected {"tab":0,"remote":"QQ0BBB","remote_ssid":0})#"}},
        {"FRMR is ignored", recovering, rx(0x87, false), S::TimerRecovery, {}, {},
         [](const LinkRecord& s) { EXPECT_TRUE(s.last_activity.has_value()); }},
        {"UA is ignored", recovering, rx(0x73, false), S::TimerRecovery, {}, {}},
        {"I-frame in sequence is taken", recovering, rx(i_ctl(3, 0), true, "x"), S::TimerRecovery,
         {"RestartDelayedAck"}, {R"#(session-iframe {"tab":0,"text":"x","ns":0})#"}},
        // The poll is still unanswered, so T1 keeps timing it.
        {"I-frame acknowledging in recovery keeps T1", recovering, rx(i_ctl(4, 0), true, "x"), S::TimerRecovery,
         {"SendNext", "RestartDelayedAck"},
         {ack4, R"#(session-iframe {"tab":0,"text":"x","ns":0})#"}},
        {"REJ F with nothing in flight answers the poll", polled, rx(rej_ctl(4, true), false), S::Connected,
         {"StartKeepalive", "StopT1"}, {}, back},
    });
}

// While the runtime takes no more information (own receiver busy), every
// I-frame is refused, whatever its N(S): V(R) stays, so the peer sends it
// again once we are ready, and it is answered at once (an RR action goes
// out as RNR while the receiver is busy). Its N(R) still counts.
TEST(SessionMachine, OwnReceiverBusyRefusesInformation) {
    // The pending acknowledgement lets the rows show that a refused frame is answered at once with
    // that acknowledgement included, not left to T2.
    const auto busy = [] {
        LinkRecord s = incoming(false);
        s.state = S::Connected;
        s.vr = 2;
        s.ack_pending = true;
        s.own_busy = true;
        return s;
    };
    // V(R) stays 2 here; with_outstanding changes only the sending side, giving frame 3 in flight
    // and V(S) 4.
    const auto busy_in_flight = [busy] { return with_outstanding(busy(), 3); };
    const auto busy_recovering = [busy] {
        LinkRecord s = with_outstanding(busy(), 3);
        s.state = S::TimerRecovery;
        return s;
    };
    const auto refused = [](const LinkRecord& s) {
        EXPECT_EQ(s.vr, 2);
        EXPECT_FALSE(s.ack_pending);
        EXPECT_FALSE(s.reject_sent);
    };
    SessionContext board_ctx = station_context();
    board_ctx.board_user = true;
    // In each I-frame row the answer carries N(R) 2, so the peer knows that nothing was taken. An
    // out-of-sequence frame gets no REJ, because asking for frame 2 again would be pointless while
    // it would be refused too. An N(R) of 4 still frees the sending side, and that happens before
    // the refusal is sent.
    run_rows(
        {
            {"in sequence: refused", busy, rx(i_ctl(0, 2), true, "L\r"), S::Connected,
             {"StopDelayedAck", "RR nr=2 f=0"}, {}, refused},
            {"in sequence with P: answered with F", busy, rx(i_ctl(0, 2, true), true, "L\r"), S::Connected,
             {"StopDelayedAck", "RR nr=2 f=1"}, {}, refused},
            {"out of sequence: refused, no REJ", busy, rx(i_ctl(0, 5), true, "x"), S::Connected,
             {"StopDelayedAck", "RR nr=2 f=0"}, {}, refused},
            {"its N(R) still acknowledges our frame", busy_in_flight, rx(i_ctl(4, 2), true, "x"), S::Connected,
             {"StopT1", "SendNext", "StopDelayedAck", "RR nr=2 f=0"}, {},
             [&](const LinkRecord& s) {
                 refused(s);
                 EXPECT_FALSE(s.outstanding);
             }},
            {"in recovery too", busy_recovering, rx(i_ctl(3, 2), true, "x"), S::TimerRecovery,
             {"StopDelayedAck", "RR nr=2 f=0"}, {}, refused},
            {"a poll is answered", busy, rx(rr_ctl(0, true), true), S::Connected,
             {"RR nr=2 f=1", "StopT1", "SendNext"}, {}},
        },
        board_ctx);

    // Turns the abstract RR action into the control byte. N(R) 2 gives 0x40 and F adds 0x10; with
    // RNR's 0x05 that makes 0x55, or 0x45 without F. Once the receiver is ready the same call
    // yields a plain RR.
    LinkRecord s = busy();
    EXPECT_EQ(receiver_state_control(s, 2, true), 0x55);  // RNR, F, N(R) 2
    EXPECT_EQ(receiver_state_control(s, 2, false), 0x45);
    s.own_busy = false;
    EXPECT_EQ(receiver_state_control(s, 2, true), ctl_rr(2, true));
}

// Going busy and being ready again are told to the peer at once on a live
// link (RNR, RR: an RR action goes out as the receiver is then), carrying
// the acknowledgement that was pending.
TEST(SessionMachine, OwnReceiverChangesAreToldAtOnce) {
    struct Case {
        const char* name;
        SessionState state;
        bool was;
        bool now;
        std::vector<std::string> actions;
    };
    // The answer carries V(R) 5 and settles the pending acknowledgement, so T2 has nothing left to
    // do and is stopped.
    const std::vector<std::string> told = {"StopDelayedAck", "RR nr=5 f=0"};
    const Case cases[] = {
        {"going busy", S::Connected, false, true, told},
        {"ready again", S::Connected, true, false, told},
        {"going busy in recovery", S::TimerRecovery, false, true, told},
        {"no change", S::Connected, true, true, {}},
        {"no link", S::Disconnected, false, true, {}},
        {"link being made", S::AwaitingConnect, false, true, {}},
    };
    // The flag follows the call in every case, even with no link, but a frame goes out only for a
    // real change in Connected or TimerRecovery.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecord s = incoming(false);
        s.state = c.state;
        s.vr = 5;
        s.ack_pending = true;
        s.own_busy = c.was;
        start_every_timer(s);
        SessionOutput out;
        set_own_receiver_busy(s, c.now, station_context(), out);
        EXPECT_EQ(s.own_busy, c.now);
        expect_outcome(s, out, c.actions, station_context());
        // The acknowledgement is settled exactly when something was sent; with no frame on the air
        // it must stay pending.
        EXPECT_EQ(s.ack_pending, c.actions.empty());
    }
}

TEST(SessionMachine, QuietSessionRaisesNoEvents) {
    LinkRecord s = incoming(false);
    s.state = S::Connected;
    s = with_outstanding(s, 0);
    start_every_timer(s);
    SessionOutput out;
    // Both frames go into one output, so the list below is the sum of an acknowledgement and a
    // close. On a tab each would have raised an event.
    handle_session_frame(s, rx(rr_ctl(1), false), station_context(), out);
    handle_session_frame(s, rx(0x53), station_context(), out);
    EXPECT_EQ(s.state, S::Disconnected);
    EXPECT_TRUE(events_of(out).empty());
    expect_outcome(s, out, {"StopT1", "SendNext", "frame UA+", "CancelKeepalive"}, station_context());
}

// The frame in flight sent again, and the monitor row of that send: the
// texts are written by the link itself, not decoded from the bytes.
TEST(SessionMachine, RetransmissionAndItsMonitorRow) {
    auto ctx = station_context();
    ctx.local_ssid = 1;
    LinkRecord s = tab_session(S::TimerRecovery);
    EXPECT_FALSE(retransmission_frame(s, ctx)) << "nothing in flight";

    s.remote_ssid = 2;
    s.via = {"WIDE1-1", "RELAY"};
    s = with_outstanding(std::move(s), 3);
    // Frames received since the first sending have moved V(R) on. A retransmission keeps its N(S)
    // 3 but carries the present N(R) 5, hence "I35-" below, so it acknowledges them as well.
    s.vr = 5;
    const auto frame = retransmission_frame(s, ctx);
    ASSERT_TRUE(frame && frame->echo);
    const auto decoded = parse_ax25_frame(frame->bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(control_name(decoded->control), "I35-");
    const auto& row = *frame->echo;
    EXPECT_EQ(row.source, "QQ0AAA-1");
    EXPECT_EQ(row.dest, "QQ0BBB-2");
    EXPECT_EQ(row.formatted, "QQ0AAA-1>QQ0BBB-2: hello");
    // The row spells out both sequence numbers instead of using the short "I35-" form. Its length
    // is one more than the five letters of "hello", and the digipeaters have no "*", as none has
    // repeated the frame yet.
    EXPECT_EQ(row.radio_header, "radio: fm QQ0AAA-1 to QQ0BBB-2 via WIDE1-1 RELAY ctl I N(S)=3 N(R)=5 pid=F0(Text) len 6");
    EXPECT_TRUE(row.sent);
}

TEST(SessionMachine, AddressList) {
    const std::vector<std::pair<std::string, std::uint8_t>> list = {{"QQ0BBB", 1}, {"QQ0CCC", 0}};
    EXPECT_TRUE(address_in_list({"QQ0BBB", 1}, list));
    // SSID and letter case both count, so a caller must pass the callsign in the form in which the
    // list holds it.
    EXPECT_FALSE(address_in_list({"QQ0BBB", 0}, list));
    EXPECT_FALSE(address_in_list({"qq0ccc", 0}, list));
}

}  // namespace
}  // namespace vyr

namespace vyr {
namespace {

// Keeps the events in place among the other actions. The describe() for an output leaves them out,
// so it cannot show whether an event comes before or after a frame.
std::vector<std::string> whole_list(const SessionOutput& out) {
    std::vector<std::string> v;
    for (const auto& a : out.actions) v.push_back(describe(a));
    return v;
}

// One received frame's list: what the sessions report comes before any
// frame goes out; a direct chat's "session-connected" follows its UA.
TEST(SessionMachine, OneListInTheOrderItIsObserved) {
    struct Case {
        const char* name;
        std::function<LinkRecord()> session;
        Ax25Frame frame;
        std::vector<std::string> list;
        bool keepalive_started;
    };
    // Events about a tab's link lead the list, ahead of the frame that answers. For a direct chat
    // the order turns round, the UA going first. The list does not show the keep-alive, so each
    // case says whether one is set afterwards.
    const Case cases[] = {
        {"UA to our SABM: reported, then the link reset",
         [] { return tab_session(S::AwaitingConnect); }, rx(0x73, false),
         {R"#(Emit session-connected {"tab":0,"remote":"QQ0BBB","remote_ssid":0})#", "ClearLinkWork"}, true},
        {"a direct chat's SABM: UA, then session-connected", [] { return incoming(true); }, rx(0x3F),
         {"ClearLinkWork", "frame UA+", R"#(Emit session-connected {"tab":2,"remote":"QQ0BBB","incoming":true})#"},
         true},
        {"a DISC: reported, then answered", [] { return tab_session(S::Connected); }, rx(0x53),
         {R"#(Emit session-disconnected {"tab":0,"reason":"Remote disconnected"})#", "frame UA+"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecord s = c.session();
        SessionOutput out;
        handle_session_frame(s, c.frame, station_context(), out);
        EXPECT_EQ(whole_list(out), c.list);
        // No timer runs at the start here, so the accepted chat gains a keep-alive; in the tables
        // above, where one was already running, its deadline did not move.
        EXPECT_EQ(s.deadlines.keepalive.has_value(), c.keepalive_started);
    }
}

// Two sessions one frame ends: both report before either answers.
TEST(SessionMachine, EverySessionReportsBeforeAnyFrameOfTheInputGoesOut) {
    LinkRecord a = tab_session(S::Connected);
    LinkRecord b = tab_session(S::TimerRecovery);
    b.index = b.tab = 1;
    SessionOutput out;
    // Both calls write into the same output. Merely appending would give event, UA, event, UA; the
    // second report has to be placed ahead of the first session's UA.
    handle_session_frame(a, rx(0x53), station_context(), out);
    handle_session_frame(b, rx(0x53), station_context(), out);
    EXPECT_EQ(whole_list(out), (std::vector<std::string>{
                                   R"#(Emit session-disconnected {"tab":0,"reason":"Remote disconnected"})#",
                                   R"#(Emit session-disconnected {"tab":1,"reason":"Remote disconnected"})#",
                                   "frame UA+", "frame UA+"}));
}

// A line of the operator: refused as the link stands, or asked for as its
// first I-frame, which takes effect once written.
TEST(SessionMachine, OperatorLineIsRefusedOrAskedFor) {
    struct Case {
        const char* name;
        std::function<void(LinkRecord&)> setup;
        std::vector<std::string> list;
    };
    // The first piece goes out as a frame and does not count against the queue; only "rest", four
    // bytes, does. With limit - 4 bytes queued it fits exactly, and with limit - 3 it is one byte
    // too long and the whole line is refused.
    const Case cases[] = {
        {"the peer is busy", [](LinkRecord& s) { s.peer_busy = true; }, {"Refused Remote busy"}},
        {"a frame is in flight", [](LinkRecord& s) { s = with_outstanding(s, 0); }, {"Refused Frame in flight"}},
        {"the rest would overflow the send queue",
         [](LinkRecord& s) { s.send_queue.push_back(std::string(kSendQueueLimit - 3, 'q')); },
         {"Refused Send queue full"}},
        {"the rest just fits", [](LinkRecord& s) { s.send_queue.push_back(std::string(kSendQueueLimit - 4, 'q')); },
         {"request I00-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecord s = tab_session(S::Connected);
        c.setup(s);
        SessionOutput out;
        operator_request(s, LineRequest{"hello\nrest", {"hello", "rest"}}, station_context(), out);
        EXPECT_EQ(whole_list(out), c.list);
    }

    LinkRecord s = tab_session(S::Connected);
    SessionOutput out;
    operator_request(s, LineRequest{"hello\nrest", {"hello", "rest"}}, station_context(), out);
    EXPECT_FALSE(s.outstanding) << "nothing changes before the frame is written";
    SessionOutput written;
    // The action carries the request it was made from, and handing that back is what commits it:
    // the frame becomes outstanding and the second piece enters the queue. If the write fails and
    // this call is not made, the record is still as it was.
    request_written(s, std::get<RequestFrame>(out.actions[0]).request, station_context(), written);
    EXPECT_TRUE(s.outstanding);
    EXPECT_EQ(s.send_queue, std::deque<std::string>{"rest"});
    // The operator's line is reported whole, as typed, although only its first piece is on the
    // air. The "session-retry" with 0 marks the first transmission.
    EXPECT_EQ(whole_list(written),
              (std::vector<std::string>{R"#(Emit session-sent {"tab":0,"text":"hello\nrest"})#",
                                        R"#(Emit session-retry {"tab":0,"retry":0,"max":10,"text":"hello\nrest","t1_ms":3000})#"}));
}

// The board's answers to a board user, handed in as a request.
TEST(SessionMachine, BoardAnswers) {
    struct Case {
        const char* name;
        BoardAnswer answer;
        bool in_flight;
        bool busy_before;  // the user was held back
        std::vector<std::string> list;
    };
    // An answer holds optional pieces, a hang-up flag and an optional hold: true holds the user
    // back, false lets go, and none leaves it as it is. A change of hold is told to the peer,
    // shown here as RR. Hanging up does not wait for the frame in flight: with N(S) 0
    // unacknowledged, the pieces go out as 1 and 2 with DISC right behind them, and the release of
    // the hold is not announced.
    const Case cases[] = {
        {"pieces: the first goes, the rest waits, the user let go on",
         {std::vector<std::string>{"one", "two"}, false, false}, false, true, {"frame I00-", "RR nr=0 f=0"}},
        {"pieces behind a frame in flight wait", {std::vector<std::string>{"one"}, false, std::nullopt}, true, false,
         {}},
        {"hang-up: every piece at once, DISC, the slot freed, nothing more to say",
         {std::vector<std::string>{"one", "two"}, true, false}, true, true,
         {"frame I10-", "frame I20-", "frame DISC+", "ReleaseSlot"}},
        {"the user held back", {std::nullopt, false, true}, false, false, {"RR nr=0 f=0"}},
        {"held back already", {std::nullopt, false, true}, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecord s = incoming(false);
        s.state = S::Connected;
        // Set directly in the record, so no RR or RNR is produced for it; the list then holds only
        // what the answer itself causes.
        s.own_busy = c.busy_before;
        if (c.in_flight) s = with_outstanding(s, 0);
        SessionOutput out;
        board_answer(s, c.answer, station_context(), out);
        EXPECT_EQ(whole_list(out), c.list);
    }
}

// The TNC is gone: nothing waits to be sent any more, a board user's board
// takes what it holds, and every session stays as it is (the link stays
// listed with its sessions, its timers run on).
TEST(SessionMachine, EverySessionTakesTheLossOfItsTnc) {
    struct Case {
        const char* name;
        LinkRecord session;
        bool board_user;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {"a tab", with_outstanding(tab_session(S::Connected), 2), false, {}},
        {"a direct chat", with_outstanding(incoming(true), 2), false, {}},
        {"a board user", with_outstanding(incoming(false), 2), true, {"BoardTncLost"}},
    };
    // Taken by value because the call changes the record, while the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecord& s = c.session;
        s.send_queue = {"waits", "too"};
        start_every_timer(s);
        auto ctx = station_context();
        ctx.board_user = c.board_user;
        SessionOutput out;
        tnc_lost(s, ctx, out);
        EXPECT_EQ(whole_list(out), c.list);
        EXPECT_TRUE(s.send_queue.empty());
        EXPECT_EQ(s.state, c.session.state);
        EXPECT_TRUE(s.outstanding);
        // T1 keeps its old deadline: losing the TNC neither stops nor restarts it, and the frame
        // in flight stays outstanding.
        EXPECT_EQ(s.deadlines.t1, kBefore);
    }
}

// A connect on a tab whose link is up replaces that link: it ends without a
// word to the operator (the new connect is the operator's own), its timers
// and link variables go, and only then is the new SABM asked for.
TEST(SessionMachine, AConnectOnALiveTabEndsItsLinkUntold) {
    // Frame in flight, queue, sequence numbers and all four timers are set, so each thing the
    // replacement has to clear starts out different from its cleared value.
    LinkRecord s = with_outstanding(tab_session(S::Connected), 2);
    s.vr = 3;
    s.send_queue = {"waits"};
    start_every_timer(s);
    SessionOutput out;
    operator_request(s, ConnectRequest{"qq0ccc", 2, {"RELAY"}}, station_context(), out);
    // No "session-disconnected" appears, since this list would include events. The SABM is a
    // request, so the state moves on only when it is reported as written.
    EXPECT_EQ(whole_list(out), (std::vector<std::string>{"ClearLinkWork", "request SABM+"}));
    EXPECT_EQ(s.state, S::Disconnected) << "until the SABM is written";
    EXPECT_EQ(s.remote, "QQ0CCC");
    EXPECT_EQ(s.remote_ssid, 2);
    EXPECT_EQ(s.via, std::vector<std::string>{"RELAY"});
    EXPECT_FALSE(s.outstanding);
    EXPECT_EQ(s.vs, 0);
    EXPECT_EQ(s.vr, 0);
    EXPECT_TRUE(s.send_queue.empty());
    // ClearLinkWork stands for T1, T2 and the watch alone, so this also shows that the old link's
    // keep-alive was ended; left running, it would check on behalf of the new connect.
    EXPECT_FALSE(next_deadline(s));
}

}  // namespace
}  // namespace vyr
