#include "kernel/frame_entry.h"


#include "app/monitor.h"
#include "board/board_load.h"
#include "commands/text.h"
#include "kernel/monitor_text.h"
#include "kernel/session_dispatch.h"
#include "kernel/session_link.h"
#include "kernel/session_timers.h"
#include "kernel/upper_case.h"

namespace vyr {

namespace {

enum class Listener { Board, DirectChat };

const char* listener_text(Listener kind) { return kind == Listener::Board ? "Message board" : "Direct chat"; }

bool is_sabm(const Ax25Frame& f) { return f.control == 0x2F || f.control == 0x3F; }

std::string call_ssid(const std::string& call, std::uint8_t ssid) { return call + "-" + std::to_string(ssid); }

// The DISC that ends a refused direct chat follows the busy notice after a
// short pause, written by a task of its own so no lock is held while waiting.
void send_busy_disc_later(Connection& conn, const ConnectionRef& cell, std::vector<std::uint8_t> disc,
                          AppHostPtr host) {
    spawn_link_task(conn, [cell, disc = std::move(disc), host = std::move(host)](TaskToken token) -> boost::asio::awaitable<void> {
        if (!co_await task_sleep(token, kBusyDiscDelay)) co_return;
        auto lock = cell->lock();
        // A link torn down during the pause sends nothing more.
        if (token.is_aborted() || !cell->conn.connected) co_return;
        write_and_echo(cell->conn, *host, disc);
    });
}

void refuse(Connection& conn, const ConnectionRef& cell, Listener kind, const Ax25Frame& f, const AppHostPtr& host) {
    host->log_raw(std::string(listener_text(kind)) + ": connect from " + call_ssid(f.source, f.source_ssid) +
                  " refused (all connections busy)");
    const auto path = via_texts(f.via);
    const bool poll = (f.control & 0x10) != 0;
    if (kind == Listener::Board) {
        const auto dm = build_frame(f.source, f.source_ssid, conn.board.callsign, conn.board.ssid, ctl_dm(poll), {},
                                    path, false);
        write_and_echo(conn, *host, dm);
        return;
    }
    const auto ua = build_frame(f.source, f.source_ssid, f.dest, f.dest_ssid, ctl_ua_final, {}, path, false);
    write_and_echo(conn, *host, ua);
    const auto notice = to_wire_text(kBusyText);
    const auto busy =
        build_frame(f.source, f.source_ssid, f.dest, f.dest_ssid, ctl_iframe(0, 0), text_bytes(notice), path, true);
    write_and_echo(conn, *host, busy);
    send_busy_disc_later(conn, cell,
                         build_frame(f.source, f.source_ssid, f.dest, f.dest_ssid, ctl_disc_poll, {}, path, true),
                         host);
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
std::optional<IncomingTarget> incoming_path(Listener kind, const Ax25Frame& f, const ConnectionRef& cell,
                                            const AppHostPtr& host, const TaskToken& token) {
    auto lock = cell->lock();
    if (token.is_aborted()) return std::nullopt;
    Connection& conn = cell->conn;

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

    for (std::uint64_t i = 0; i < kSessionSlots; ++i) {
        const auto& slot = conn.incoming_sessions[i];
        if (slot && same_link(*slot, f))
            return IncomingTarget{i, slot->generation, slot->state == SessionState::Disconnected};
    }
    if (!is_sabm(f)) {
        host->log_raw(std::string(listener_text(kind)) + ": traffic from " + call_ssid(f.source, f.source_ssid) +
                      " with no live session (link torn down?)");
        return std::nullopt;
    }

    std::optional<std::uint64_t> empty;
    for (std::uint64_t i = 0; i < kSessionSlots && !empty; ++i)
        if (!conn.incoming_sessions[i]) empty = i;
    std::optional<std::uint64_t> tab;
    if (kind == Listener::DirectChat) tab = free_chat_tab(conn);
    if (!empty || (kind == Listener::DirectChat && !tab)) {
        refuse(conn, cell, kind, f, host);
        return std::nullopt;
    }

    const bool chat = kind == Listener::DirectChat;
    Session s = init_incoming_session(chat ? *tab : 0);
    s.table = SlotTable::Incoming;
    s.index = *empty;
    s.incoming = true;
    s.direct_chat = chat;
    s.quiet = !chat;
    s.local_call = f.dest;
    s.local_ssid = f.dest_ssid;
    s.remote = f.source;
    s.remote_ssid = f.source_ssid;
    s.via = via_texts(f.via);
    s.max_packet = conn.max_packet;
    s.last_activity = std::chrono::steady_clock::now();
    if (!chat) s.board_session = BoardSession::open(upper_case(f.source), s.via);

    if (chat) {
        host->log_raw("Direct chat: " + call_ssid(f.source, f.source_ssid) + " connected to " +
                      call_ssid(f.dest, f.dest_ssid) + " on C" + std::to_string(*tab + 1));
    } else {
        std::size_t users = 0;
        for (const auto& slot : conn.incoming_sessions) users += slot ? 1 : 0;
        host->log_raw("Message board: " + f.source + " connected to board callsign (" + std::to_string(users + 1) +
                      " of " + std::to_string(kSessionSlots) + " users)");
    }
    const auto generation = s.generation;
    conn.incoming_sessions[*empty] = std::move(s);
    return IncomingTarget{*empty, generation, false};
}

// Gives back the slot of a finished session once it has answered its frame,
// unless the frame brought it back to life.
void free_if_finished(const IncomingTarget& target, const ConnectionRef& cell, const TaskToken& token) {
    auto lock = cell->lock();
    if (token.is_aborted()) return;
    auto& slot = cell->conn.incoming_sessions[target.slot];
    if (!slot || slot->generation != target.generation || slot->state != SessionState::Disconnected) return;
    drop_session(*slot);
    slot.reset();
}

void to_listener(Listener kind, const Ax25Frame& f, const ConnectionRef& cell, const AppHostPtr& host,
                 const TaskToken& token) {
    const auto target = incoming_path(kind, f, cell, host, token);
    if (!target) return;
    dispatch_to_sessions(DispatchTarget::incoming_slot(target->slot), f, cell, host, token);
    if (target->finished) {
        free_if_finished(*target, cell, token);
        return;
    }
    if (!is_sabm(f)) return;
    if (kind == Listener::DirectChat) emit_incoming_connected(target->slot, cell, *host);
    ensure_incoming_keepalive(cell, SlotKey{SlotTable::Incoming, target->slot}, host);
}

}  // namespace

Session init_incoming_session(std::uint64_t tab) {
    Session s;
    s.tab = tab;
    s.generation = next_session_generation();
    return s;
}

std::vector<std::string> via_texts(const std::vector<Ax25Address>& via) {
    std::vector<std::string> out;
    out.reserve(via.size());
    for (const auto& d : via) {
        std::string text = upper_case(d.callsign);
        if (d.ssid != 0) text += "-" + std::to_string(d.ssid);
        out.push_back(std::move(text));
    }
    return out;
}

void emit_incoming_connected(std::uint64_t slot, const ConnectionRef& cell, const AppHost& host) {
    auto lock = cell->lock();
    const Session* s = session_at(cell->conn, SlotKey{SlotTable::Incoming, slot});
    if (!s || !s->incoming || !s->direct_chat || s->state != SessionState::Connected) return;
    host.emit("session-connected",
              Json{{"tab", s->tab}, {"remote", callsign_text(s->remote, s->remote_ssid)}, {"incoming", true}});
}

void on_frame_received(std::span<const std::uint8_t> bytes, const ConnectionRef& cell, const AppHostPtr& host,
                       const TaskToken& token) {
    const auto parsed = parse_ax25_frame(bytes);
    monitor_received_frame(*host, bytes, parsed);
    if (!parsed || parsed->pid == pid_netrom) return;
    const Ax25Frame& f = *parsed;

    bool live_on_tab = false;
    {
        auto lock = cell->lock();
        if (token.is_aborted()) return;
        for (const auto& s : cell->conn.sessions)
            if (s.remote == f.source && s.remote_ssid == f.source_ssid && s.state != SessionState::Disconnected)
                live_on_tab = true;
    }

    // One read of the settings per frame serves both listeners.
    const auto settings = host->load_settings();
    const auto listener = board_listener_config(settings, *host);
    if (listener && listener->enabled && f.dest == listener->callsign && f.dest_ssid == listener->ssid) {
        {
            auto lock = cell->lock();
            if (token.is_aborted()) return;
            MessageBoard& board = cell->conn.board;
            if (!board.enabled || board.callsign != listener->callsign || board.ssid != listener->ssid) {
                host->log_raw("Message board: listener for " + listener->callsign +
                              " active (settings picked up mid-session)");
                reload_board(board, *host);
            }
        }
        to_listener(Listener::Board, f, cell, host, token);
        return;
    }
    if (listener && !listener->enabled && (f.control & 0xEF) == 0x2F && f.dest == listener->callsign &&
        f.dest_ssid == listener->ssid) {
        host->log_raw("Message board: ignoring SABM from " + call_ssid(f.source, f.source_ssid) + " to " +
                      listener->callsign + " (board disabled)");
        dispatch_to_sessions(DispatchTarget::all_tabs(), f, cell, host, token);
        return;
    }
    if (!live_on_tab) {
        const auto station = station_callsign_from_settings(settings);
        if (station && f.dest == station->first && f.dest_ssid == station->second) {
            to_listener(Listener::DirectChat, f, cell, host, token);
            return;
        }
    }
    dispatch_to_sessions(DispatchTarget::all_tabs(), f, cell, host, token);
}

}  // namespace vyr
