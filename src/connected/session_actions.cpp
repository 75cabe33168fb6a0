/*
 * Turns the link's decisions into effects: std::visit hands each action to the matching overload,
 * which writes a frame, changes a slot, emits an event or calls the board. Sending the next
 * payload and hanging up ask the link machine first, then put its answer through the same
 * executor, so the executor and send_next_iframe can call each other. An action names its session
 * by slot and the session is looked up afresh each time, because an earlier action may have freed
 * it.
 */
#include "connected/session_actions.h"

#include "connected/link_driver.h"
#include "connected/session_link.h"

namespace vyr {

namespace {

struct Runner {
    Connection& conn;
    const ConnectionRef& cell;
    const AppHostPtr& host;
    const std::string& source_call;
    std::uint8_t source_ssid;
    const BoardWork* board;

    // Built anew for each frame, so `now` is the moment of that action and not the start of the
    // list.
    SessionContext context() const {
        SessionContext ctx;
        ctx.local_call = source_call;
        ctx.local_ssid = source_ssid;
        ctx.params = conn.params;
        ctx.link_up = conn.connected;
        ctx.now = conn.clock->now();
        return ctx;
    }

    void operator()(const SendSupervisory& a) const {
        (void)transmit(conn, *host, supervisory_frame(session_at(conn, a.slot), a, context()));
    }
    void operator()(const SendFrame& a) const { (void)transmit(conn, *host, a.frame); }
    void operator()(const Retransmit& a) const {
        const Session* s = session_at(conn, a.slot);
        if (!s) return;
        if (const auto frame = retransmission_frame(*s, context())) (void)transmit(conn, *host, *frame);
    }
    void operator()(const ClearLinkWork& a) const {
        if (Session* s = session_at(conn, a.slot)) clear_link_work(*s);
    }
    // Only incoming slots are emptied; a tab's entry stays in its table. drop_session needs the
    // session object, so it comes before the reset.
    void operator()(const ReleaseSlot& a) const {
        Session* s = session_at(conn, a.slot);
        if (!s || a.slot.table != SlotTable::Incoming) return;
        drop_session(*s);
        conn.incoming_sessions[a.slot.index].reset();
    }
    void operator()(const EmitEvent& a) const { host->emit(a.event, a.payload); }
    void operator()(const BoardWelcome& a) const {
        if (board && board->welcome) board->welcome(conn, cell, a.slot, host, source_call, source_ssid);
    }
    void operator()(const FeedBoard& a) const {
        if (board && board->feed) board->feed(conn, cell, a.slot, a.text, host, source_call, source_ssid);
    }
    // The nested run gets no board, so board work it decides on is dropped; `drained` follows
    // here, once the payload has left the queue.
    void operator()(const SendNext& a) const {
        send_next_iframe(a.slot, conn, cell, host);
        if (board && board->drained) board->drained(conn, cell, a.slot, host, source_call, source_ssid);
    }
};

}  // namespace

void execute_session_actions(std::vector<SessionAction>& actions, Connection& conn, const ConnectionRef& cell,
                             const AppHostPtr& host, const std::string& source_call, std::uint8_t source_ssid,
                             const BoardWork* board) {
    // The list is taken over before anything runs, so the caller's vector is already empty during
    // nested runs.
    auto list = std::move(actions);
    actions.clear();
    const Runner run{conn, cell, host, source_call, source_ssid, board};
    for (const auto& action : list) std::visit(run, action);
    // Done after the last action, since any of them may move a deadline; an empty list gets here
    // too.
    rearm_timer_tasks(conn, cell, host);
}

void send_next_iframe(SlotKey key, Connection& conn, const ConnectionRef& cell, const AppHostPtr& host) {
    Session* s = session_at(conn, key);
    if (!s) return;
    const auto ctx = link_context(conn, *s);
    SessionOutput out;
    send_queued(*s, ctx, out);
    execute_session_actions(out.actions, conn, cell, host, ctx.local_call, ctx.local_ssid);
}

void hang_up_session(SlotKey key, std::span<const std::string> pieces, Connection& conn, const ConnectionRef& cell,
                     const AppHostPtr& host) {
    Session* s = session_at(conn, key);
    if (!s) return;
    // Taken before hang_up, and it keeps its own copy of the local address, which therefore stays
    // valid when an action frees the slot.
    const auto ctx = link_context(conn, *s);
    SessionOutput out;
    hang_up(*s, pieces, ctx, out);
    execute_session_actions(out.actions, conn, cell, host, ctx.local_call, ctx.local_ssid);
}

}  // namespace vyr
