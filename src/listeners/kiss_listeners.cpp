#include "listeners/kiss_listeners.h"

#include "station/monitor.h"
#include "ax25/control.h"
#include "ax25/monitor_text.h"
#include "ax25/session_machine.h"
#include "connected/link_step.h"
#include "connected/session_link.h"
#include "text/packet_text.h"
#include "text/upper_case.h"
#include "listeners/incoming.h"
#include "listeners/kiss_board.h"

namespace vyr {

namespace {

bool is_sabm(const Ax25Frame& f) { return decode_control(f.control).is(Unnumbered::SABM); }


// The DISC that ends a refused direct chat follows the busy notice after a
// short pause, written by a task of its own so no lock is held while waiting.
void send_busy_disc_later(LinkStep& step, LinkFrame disc) {
    spawn_link_task(step.conn(), [cell = step.cell(), clock = step.conn().clock, disc = std::move(disc),
                                  host = step.host()](TaskToken token) mutable -> boost::asio::awaitable<void> {
        if (!co_await clock->sleep(token, kBusyDiscDelay)) co_return;
        LinkStep later(cell, host, token);
        // A link torn down during the pause sends nothing more.
        if (later.aborted() || !later.conn().connected) co_return;
        later.send(std::move(disc));
        later.finish();
    });
}

void refuse(ListenerKind kind, const Ax25Frame& f, LinkStep& step) {
    const Connection& conn = step.conn();
    log_refused(*step.host(), kind, call_with_ssid(f.source, f.source_ssid, ZeroSsid::Written), "all connections busy");
    const auto path = via_texts(f.via);
    if (kind == ListenerKind::Board) {
        step.send(board_refusal_frame(f, conn.board.callsign, conn.board.ssid, path));
        return;
    }
    auto frames = chat_refusal_frames(f, path, kBusyText);
    step.send(std::move(frames.ua));
    step.send(std::move(frames.notice));
    send_busy_disc_later(step, std::move(frames.disc));
}

// Where a listener's frame goes: the slot to dispatch to, and whether that
// slot holds a finished session that is given back once it has answered.
struct IncomingTarget {
    std::uint64_t slot = 0;
    std::uint64_t generation = 0;
    bool finished = false;
};

bool same_link(const Session& s, const Ax25Frame& f) {
    return s.remote == f.source && s.remote_ssid == f.source_ssid && s.local_call == f.dest &&
           s.local_ssid == f.dest_ssid;
}

// A frame for one of the listeners. Returns where to dispatch it, or none
// when the frame was dropped or refused.
// `board` is the board listener the frame was routed by, which the link's
// board follows first.
std::optional<IncomingTarget> incoming_path(ListenerKind kind, const Ax25Frame& f, LinkStep& step,
                                            const BoardListener* board) {
    Connection& conn = step.conn();
    const AppHostPtr& host = step.host();
    if (board) ensure_board_listening(conn, *board, *host);

    // Deliberate: every finished incoming session gives its slot back (not
    // only those without a remote), so stations that came and went never
    // lock the listeners out; a station that comes back gets a fresh slot.
    // The one exception is the finished session this frame belongs to when it
    // is not a new SABM: a peer whose UA was lost repeats its DISC, and only
    // that session can answer it (DM), so it is offered the frame first and
    // freed right after.
    for (auto& slot : conn.incoming_sessions) {
        if (slot && slot->state == SessionState::Disconnected && (is_sabm(f) || !same_link(*slot, f))) {
            drop_session(*slot);
            slot.reset();
        }
    }

    for (std::uint64_t i = 0; i < conn.incoming_sessions.size(); ++i) {
        const auto& slot = conn.incoming_sessions[i];
        if (slot && same_link(*slot, f))
            return IncomingTarget{i, slot->generation, slot->state == SessionState::Disconnected};
    }
    if (!is_sabm(f)) {
        host->log_raw(std::string(listener_name(kind)) + ": traffic from " +
                      call_with_ssid(f.source, f.source_ssid, ZeroSsid::Written) +
                      " with no live session (link torn down?)");
        return std::nullopt;
    }

    auto admission = admit_incoming(conn, kind);
    if (!admission) {
        refuse(kind, f, step);
        return std::nullopt;
    }

    const auto slot = admission->slot;
    const auto tab = admission->tab;
    const IncomingParties parties{f.source, f.source_ssid, f.dest, f.dest_ssid, via_texts(f.via)};
    Session s = open_incoming_session(kind, std::move(*admission), parties, conn.params.max_packet, conn.clock->now());
    if (kind == ListenerKind::DirectChat)
        log_chat_connected(*host, call_with_ssid(f.source, f.source_ssid, ZeroSsid::Written),
                           call_with_ssid(f.dest, f.dest_ssid, ZeroSsid::Written), tab);
    else
        log_board_user_connected(*host, conn, f.source);
    const auto generation = s.generation;
    conn.incoming_sessions[slot] = std::move(s);
    return IncomingTarget{slot, generation, false};
}

// Once the session has answered its frame: a board user whose frame ended
// its session (a DISC) gives its seat back at once; a finished session the
// frame did not bring back to life gives back its slot. Until then it kept
// it, should the user repeat its DISC.
void after_listener_frame(Connection& conn, const IncomingTarget& target) {
    auto& slot = conn.incoming_sessions[target.slot];
    if (!slot || slot->state != SessionState::Disconnected) return;
    if (slot->board_user) slot->board_user->seat.release();
    if (!target.finished || slot->generation != target.generation) return;
    drop_session(*slot);
    slot.reset();
}

// The whole of a listener's frame in one step: its slot found, opened or
// refused, the frame handled, the board's answers, and the slot given back.
// A frame to the station callsign from a caller a tab is linked to goes to
// the tabs in the same step.
void to_listener(ListenerKind kind, const Ax25Frame& f, const ConnectionRef& cell, const AppHostPtr& host,
                 const TaskToken& token, const BoardListener* board = nullptr) {
    LinkStep step(cell, host, token);
    if (step.aborted()) return;
    if (kind == ListenerKind::DirectChat && tab_linked_to(step.conn(), f.source, f.source_ssid)) {
        step.received(f, DispatchTarget::all_tabs());
        step.finish();
        return;
    }
    const auto target = incoming_path(kind, f, step, board);
    if (!target) {
        step.finish();  // a refusal's frames
        return;
    }
    step.received(f, DispatchTarget::incoming_slot(target->slot));
    carry_out_board_work(step);
    after_listener_frame(step.conn(), *target);
}

}  // namespace

std::vector<std::string> via_texts(const std::vector<Ax25Address>& via) {
    std::vector<std::string> out;
    out.reserve(via.size());
    for (const auto& d : via) {
        out.push_back(call_with_ssid(upper_case(d.callsign), d.ssid));
    }
    return out;
}

void on_frame_received(std::span<const std::uint8_t> bytes, const ConnectionRef& cell, const AppHostPtr& host,
                       const TaskToken& token) {
    const auto parsed = parse_ax25_frame(bytes);
    monitor_received_frame(*host, bytes, parsed);
    if (!parsed || parsed->pid == pid_netrom) return;
    const Ax25Frame& f = *parsed;
    // AX.25 allows 8 digipeaters. A longer path is shown but never answered:
    // every answer goes back along it, so one frame could hold the channel
    // for minutes.
    if (f.via.size() > kMaxDigipeaters) return;

    const auto route = route_incoming(*host, f.dest, f.dest_ssid, is_sabm(f));
    switch (route.kind) {
        case ListenerRoute::Kind::Board:
            to_listener(ListenerKind::Board, f, cell, host, token, &route.board);
            return;
        case ListenerRoute::Kind::BoardDisabled:
            if (token.is_aborted()) return;
            host->log_raw("Message board: ignoring SABM from " +
                          call_with_ssid(f.source, f.source_ssid, ZeroSsid::Written) + " to " +
                          route.board.callsign + " (board disabled)");
            break;
        case ListenerRoute::Kind::DirectChat:
            to_listener(ListenerKind::DirectChat, f, cell, host, token);
            return;
        case ListenerRoute::Kind::Tabs:
            break;
    }
    dispatch_to_sessions(DispatchTarget::all_tabs(), f, cell, host, token);
}

}  // namespace vyr
