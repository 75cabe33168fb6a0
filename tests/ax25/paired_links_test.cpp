// Two links wired to each other frame for frame, with no runtime: each one's
// frames, as the link's own drain hands them out (ax25/link_drain.h), are
// the other's input, a table says which frames the air loses, and a stepped
// clock tells both the time whenever one of them has a deadline. A session
// runs through connect, lines both ways and disconnect on the pure core
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "ax25/link_drain.h"
#include "ax25/session_machine.h"

namespace vyr {
namespace {

using std::chrono::milliseconds;

const LinkTime kStart = std::chrono::steady_clock::time_point(std::chrono::hours(1000));

// One station's side: its link record, its address, what it was told.
struct Side {
    LinkRecord link;
    std::string call;
    std::vector<std::string> received;  // texts of its "session-iframe" events, in order
    std::deque<std::string> to_send;    // lines its operator still has to send
};

class Air {
public:
    Air(std::set<std::size_t> lost) : lost_(std::move(lost)) {
        LinkParams p;
        p.t1_ms = 3000;
        p.t2_ms = 1000;
        p.n2_max = 10;
        params_ = p;

        a_.call = "QQ0AAA";  // a tab that connects
        b_.call = "QQ0BBB";  // answers as a direct chat
        b_.link.table = SlotTable::Incoming;
        b_.link.incoming = true;
        b_.link.direct_chat = true;
        b_.link.tab = 1;
        b_.link.remote = "QQ0AAA";
        b_.link.local_call = "QQ0BBB";
    }

    Side& a() { return a_; }
    Side& b() { return b_; }
    milliseconds now() const { return now_; }

    SessionContext context(const Side& side) const {
        SessionContext ctx;
        ctx.local_call = side.call;
        ctx.params = params_;
        ctx.now = kStart + now_;
        if (!side.link.incoming && side.link.state != SessionState::Disconnected)
            ctx.address_list.emplace_back(side.link.remote, side.link.remote_ssid);
        return ctx;
    }

    void request(Side& side, const OperatorRequest& request) {
        SessionOutput out;
        operator_request(side.link, request, context(side), out);
        carry_out(side, out);
    }

    // The operator of each side sends its next line whenever the link takes
    // it; frames travel until none is left; then the clock moves to the
    // earliest deadline. Until `done` holds, or the clock passes a limit.
    template <class Pred>
    bool run_until(Pred done) {
        while (now_ < milliseconds(3'600'000)) {
            for (Side* side : {&a_, &b_}) offer_line(*side);
            deliver();
            if (done()) return true;
            std::optional<LinkTime> next;
            for (Side* side : {&a_, &b_})
                if (const auto d = next_deadline(side->link); d && (!next || *d < *next)) next = d;
            if (!next) return done();
            now_ = std::max(now_, std::chrono::duration_cast<milliseconds>(*next - kStart));
            for (Side* side : {&a_, &b_}) {
                SessionOutput out;
                link_time(side->link, context(*side), out);
                carry_out(*side, out);
            }
        }
        return false;
    }

    std::size_t frames_sent() const { return sent_; }

private:
    Side& peer_of(const Side& side) { return &side == &a_ ? b_ : a_; }

    void offer_line(Side& side) {
        if (side.to_send.empty()) return;
        const auto state = side.link.state;
        if (state != SessionState::Connected && state != SessionState::TimerRecovery) return;
        SessionOutput out;
        operator_request(side.link, LineRequest{side.to_send.front(), {side.to_send.front()}}, context(side), out);
        // A refusal (a frame in flight, the peer busy) leaves the line for later.
        const bool refused = std::any_of(out.actions.begin(), out.actions.end(),
                                         [](const SessionAction& a) { return std::holds_alternative<Refused>(a); });
        if (!refused) side.to_send.pop_front();
        carry_out(side, out);
    }

    // A side's own sessions, as its drain finds them again: its one link.
    struct SideSessions final : LinkSessions {
        SideSessions(const Air& air, Side& side) : air(air), side(side) {}
        LinkRecord* session(SlotKey key) override { return key == side.link.key() ? &side.link : nullptr; }
        SessionContext context(const LinkRecord&) override { return air.context(side); }
        const Air& air;
        Side& side;
    };

    // What a runtime does with a side's output, through the link's own
    // drain: every frame goes on the air (and counts as written), events
    // are noted.
    void carry_out(Side& side, SessionOutput& out) {
        SideSessions sessions(*this, side);
        LinkDrain drain;
        drain.add(out);
        while (auto output = drain.next(sessions)) {
            if (const auto* frame = std::get_if<SendFrame>(&*output)) {
                transmit(side, frame->frame);
                drain.written(sessions, std::nullopt);
            } else if (const auto* event = std::get_if<EmitEvent>(&*output)) {
                if (event->event == "session-iframe") side.received.push_back(event->payload["text"]);
            }
        }
    }

    void transmit(Side& from, const LinkFrame& frame) {
        const std::size_t n = sent_++;
        if (lost_.count(n)) return;
        in_flight_.push_back({&peer_of(from), frame.bytes});
    }

    void deliver() {
        while (!in_flight_.empty()) {
            auto [to, bytes] = std::move(in_flight_.front());
            in_flight_.pop_front();
            const auto frame = parse_ax25_frame(bytes);
            ASSERT_TRUE(frame.has_value());
            SessionOutput out;
            handle_session_frame(to->link, *frame, context(*to), out);
            carry_out(*to, out);
        }
    }

    std::set<std::size_t> lost_;
    LinkParams params_;
    Side a_, b_;
    milliseconds now_{0};
    std::size_t sent_ = 0;
    std::deque<std::pair<Side*, std::vector<std::uint8_t>>> in_flight_;
};

std::vector<std::string> as_received(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l + "\n");
    return out;
}

TEST(PairedLinks, ConnectLinesBothWaysAndDisconnectThroughLosses) {
    struct Case {
        const char* name;
        std::set<std::size_t> lost;  // which frames on the air (0 = the first SABM) never arrive
    };
    const Case cases[] = {
        {"no loss", {}},
        {"the first SABM and the UA of the second", {0, 2}},
        {"I-frames and their acknowledgements", {3, 5, 6, 9, 12}},
        {"a run of losses that takes T1 recovery", {4, 5, 6, 7, 8}},
        {"scattered losses, some back to back", {2, 5, 9, 10, 14, 20, 21, 27, 35}},
        {"the DISC and the UA that answers the repeated one", {24, 26}},
    };
    const std::vector<std::string> from_a = {"a1", "a2", "a3", "a4", "a5", "a6"};
    const std::vector<std::string> from_b = {"b1", "b2", "b3", "b4", "b5"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Air air(c.lost);
        air.request(air.a(), ConnectRequest{"QQ0BBB", 0, {}});
        ASSERT_TRUE(air.run_until([&] {
            return air.a().link.state == SessionState::Connected && air.b().link.state == SessionState::Connected;
        }));

        air.a().to_send.assign(from_a.begin(), from_a.end());
        air.b().to_send.assign(from_b.begin(), from_b.end());
        ASSERT_TRUE(air.run_until([&] {
            return air.a().received.size() >= from_b.size() && air.b().received.size() >= from_a.size() &&
                   !air.a().link.outstanding && !air.b().link.outstanding;
        }));
        EXPECT_EQ(air.b().received, as_received(from_a));
        EXPECT_EQ(air.a().received, as_received(from_b));

        air.request(air.a(), DisconnectRequest{});
        ASSERT_TRUE(air.run_until([&] {
            return air.a().link.state == SessionState::Disconnected && air.b().link.state == SessionState::Disconnected;
        }));
        // Nothing arrived twice while the link ended.
        EXPECT_EQ(air.b().received, as_received(from_a));
        EXPECT_EQ(air.a().received, as_received(from_b));
        // Every frame the table names was put on the air, so each loss happened.
        if (!c.lost.empty()) {
            EXPECT_GT(air.frames_sent(), *c.lost.rbegin());
        }
    }
}

}  // namespace
}  // namespace vyr
