#include "listeners/agw_listeners.h"

#include <algorithm>

#include "text/event_names.h"
#include "agw/frame.h"
#include "agw/link_write.h"
#include "agw/monitor_event.h"
#include "station/monitor.h"
#include "board/feed.h"
#include "ax25/monitor_text.h"
#include "ax25/session_machine.h"
#include "listeners/incoming.h"
#include "text/packet_text.h"
#include "text/utf8.h"

namespace vyr {
namespace {

constexpr std::uint64_t kDirectChatMaxPacket = 250;

void send_disconnect(Connection& c, std::string_view from, std::uint8_t from_ssid, const AgwCall& to) {
    (void)agw_write(c, agw_disconnect_frame(from, from_ssid, to.callsign, to.ssid));
}

IncomingParties parties_of(const AgwCall& remote, const AgwCall& local) {
    return IncomingParties{remote.callsign, remote.ssid, local.callsign, local.ssid, {}};
}

// ---- 'C' ----

// The server reports a link again ('C' once more) when its remote connects
// again over a link the server still has: the link keeps the seat it holds
// and what it was doing there. A second seat would never be freed, since
// the link's 'd' frees the first. The link is locked.
bool holds_seat(const Connection& c, const AgwCall& remote, ListenerKind kind) {
    return std::any_of(c.incoming_sessions.begin(), c.incoming_sessions.end(), [&](const auto& s) {
        return s && remote.is(s->remote, s->remote_ssid) &&
               (kind == ListenerKind::DirectChat ? s->direct_chat : s->board_session.has_value());
    });
}

void board_connect(const AgwCall& remote, const AgwCall& called, const BoardListener& listener,
                   std::string_view remote_text, AgwDispatchContext& ctx) {
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return;
    Connection& c = ctx.conn->conn;
    ensure_board_listening(c, listener, ctx.host);
    if (holds_seat(c, remote, ListenerKind::Board)) return;
    auto admission = admit_incoming(c, ListenerKind::Board);
    if (!admission) {
        log_refused(ctx.host, ListenerKind::Board, remote_text, std::to_string(kBoardSeats) + " users max");
        send_disconnect(c, c.board.callsign, c.board.ssid, remote);
        return;
    }
    log_board_user_connected(ctx.host, c, remote_text);
    const auto index = admission->slot;
    Session s = open_incoming_session(ListenerKind::Board, std::move(*admission), parties_of(remote, called),
                                      c.params.max_packet, c.clock->now());
    s.state = SessionState::Connected;
    auto& slot = c.incoming_sessions[index];
    slot = std::move(s);

    const auto lines = board_welcome(c, *slot);
    if (!lines) return;
    for (const auto& chunk : pack_reply_lines(*lines, static_cast<std::size_t>(c.params.max_packet)))
        agw_send_board_chunk(chunk, c, index, ctx.host);
}

void direct_chat_connect(const AgwCall& remote, const AgwCall& station, std::string_view remote_text,
                         AgwDispatchContext& ctx) {
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return;
    Connection& c = ctx.conn->conn;
    if (holds_seat(c, remote, ListenerKind::DirectChat)) return;
    auto admission = admit_incoming(c, ListenerKind::DirectChat);
    if (!admission) {
        log_refused(ctx.host, ListenerKind::DirectChat, remote_text, "all connections busy");
        send_disconnect(c, station.callsign, station.ssid, remote);
        return;
    }
    const auto slot = admission->slot;
    const auto tab = admission->tab;
    Session s = open_incoming_session(ListenerKind::DirectChat, std::move(*admission), parties_of(remote, station),
                                      kDirectChatMaxPacket, c.clock->now());
    s.state = SessionState::Connected;
    c.incoming_sessions[slot] = std::move(s);
    log_chat_connected(ctx.host, remote_text, callsign_text(station.callsign, station.ssid), tab, " (AGWPE)");
    // Session events leave under the link's lock, so they keep their order.
    emit_chat_connected(ctx.host, tab, callsign_text(remote.callsign, remote.ssid));
}

// ---- 'D' ----

// True when the data belonged to a direct chat (delivered or dropped).
bool direct_chat_data(const AgwFrame& frame, const AgwCall& remote, const AgwCall& called, const AgwCall& station,
                      AgwDispatchContext& ctx) {
    std::optional<std::size_t> slot;
    std::uint64_t generation = 0;
    {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return true;
        const Connection& c = ctx.conn->conn;
        slot = find_agw_direct_chat(c.incoming_sessions, remote, called, station);
        if (slot) generation = c.incoming_sessions[*slot]->generation;
    }
    if (!slot) return false;
    const std::string text = agw_display_text(frame.data);
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return true;
    const auto& s = ctx.conn->conn.incoming_sessions[*slot];
    if (!s || s->generation != generation) return true;
    ctx.host.emit(events::session_iframe, Json{{"tab", s->tab}, {"text", text}, {"ns", 0}});
    if (is_bell_command(text)) ctx.host.emit(events::chat_bell, Json{{"tab", s->tab}});
    return true;
}

// Sends what waits in the slot's send queue for as long as the link's
// socket takes each chunk at once. What the socket cannot take yet waits in
// the session, where the board's reply budget sees it and holds the user's
// further lines, never in the writer's queue, which a long listing to a
// server that reads slowly would overflow. `one` sends a single chunk.
// True when a chunk went out. The link is locked.
bool send_waiting_chunks(Connection& c, std::size_t slot, const AppHost& host, bool one = false) {
    bool sent = false;
    for (;;) {
        auto& s = c.incoming_sessions[slot];
        if (!s || s->send_queue.empty() || (c.writer && c.writer->has_queued())) return sent;
        const std::string chunk = std::move(s->send_queue.front());
        s->send_queue.pop_front();
        agw_send_board_chunk(chunk, c, slot, host);
        sent = true;
        if (one) return true;
    }
}

// The board's last words, then the disconnect request, and the slot is
// freed.
void hang_up_board_user(Connection& c, std::size_t slot, const std::vector<std::string>& lines, const AppHost& host) {
    auto& s = c.incoming_sessions[slot];
    // Deliberate: what still waits and the board's last words go out before
    // the disconnect request, as on a KISS link, so the user sees them. The
    // board reads the line that ends the session only once less than a
    // budget waits, so the writer's queue takes it all.
    queue_board_reply(*s, lines);
    for (const auto& chunk : s->send_queue) agw_send_board_chunk(chunk, c, slot, host);
    send_disconnect(c, c.board.callsign, c.board.ssid, AgwCall{s->remote, s->remote_ssid});
    c.incoming_sessions[slot].reset();
}

BoardResume resume_on(ConnectionRef cell, std::size_t slot, std::uint64_t generation);

// Over AGWPE the server holds what is sent until the user takes it, so what
// waits is sent as the link's socket takes it, and lines left waiting by a
// spent reply budget are answered one budget at a time while less than a
// budget waits. The writer's drained handler comes back here. The link is
// locked.
void answer_waiting_lines(const ConnectionRef& cell, std::size_t slot, std::uint64_t generation,
                          const AppHost& host) {
    Connection& c = cell->conn;
    while (true) {
        auto& s = c.incoming_sessions[slot];
        if (!s || s->generation != generation) return;
        send_waiting_chunks(c, slot, host);
        const auto reply = board_drained(c, *s, resume_on(cell, slot, generation));
        if (!reply) return;
        if (reply->hangup) {
            hang_up_board_user(c, slot, reply->lines, host);
            return;
        }
        queue_board_reply(*s, reply->lines);
    }
}

// A save the user waited on is written: its answer, and the answers to what
// came meanwhile, go out in one hold of the lock if the user is still there.
void resume_board_user(const ConnectionRef& cell, std::size_t slot, std::uint64_t generation, std::string answer,
                       std::uint64_t save_seq) {
    auto lock = cell->lock();
    Connection& c = cell->conn;
    auto& s = c.incoming_sessions[slot];
    // Deliberate: also once the link is lost. The server acknowledged what
    // the user sent, so the board still takes it (a message ended before
    // the loss is stored); only its answers have nowhere to go.
    if (!c.host_handle || !s || s->generation != generation) return;
    const auto reply = board_resume(c, *s, save_seq, std::move(answer), resume_on(cell, slot, generation));
    if (!reply) return;
    if (reply->hangup) {
        hang_up_board_user(c, slot, reply->lines, *c.host_handle);
        return;
    }
    queue_board_reply(*s, reply->lines);
    answer_waiting_lines(cell, slot, generation, *c.host_handle);
}

BoardResume resume_on(ConnectionRef cell, std::size_t slot, std::uint64_t generation) {
    return [cell = std::move(cell), slot, generation](std::string answer, std::uint64_t seq) {
        resume_board_user(cell, slot, generation, std::move(answer), seq);
    };
}

void board_data(const AgwFrame& frame, std::size_t slot, AgwDispatchContext& ctx) {
    const std::string text =
        utf8_lossy(std::string_view(reinterpret_cast<const char*>(frame.data.data()), frame.data.size()));
    std::uint64_t generation = 0;
    {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        Connection& c = ctx.conn->conn;
        auto& s = c.incoming_sessions[slot];
        if (!s) return;
        generation = s->generation;
        const auto reply = board_answer(c, *s, text, resume_on(ctx.conn, slot, generation));
        if (!reply) return;
        if (board_input_waits(*s)) ctx.hold_input = true;
        if (reply->hangup) {
            hang_up_board_user(c, slot, reply->lines, ctx.host);
            return;
        }
        // Queued in this hold of the lock, these lines cannot be overtaken
        // by the answer of a save they wait on.
        queue_board_reply(*s, reply->lines);
    }
    // One lock per chunk, so an operator's command may go out in between.
    for (;;) {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        Connection& c = ctx.conn->conn;
        const auto& s = c.incoming_sessions[slot];
        if (!s || s->generation != generation) return;
        if (!send_waiting_chunks(c, slot, ctx.host, true)) break;
    }
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return;
    answer_waiting_lines(ctx.conn, slot, generation, ctx.host);
}

}  // namespace

bool agw_listener_connect(const AgwCall& remote, const AgwCall& called, std::string_view remote_text,
                          AgwDispatchContext& ctx) {
    const auto route =
        route_incoming(ctx.host, called.callsign, called.ssid, true, remote.callsign, remote.ssid, ctx.conn, ctx.token);
    if (!route) return true;
    switch (route->kind) {
        case ListenerRoute::Kind::BoardDisabled: {
            auto lock = ctx.conn->lock();
            if (ctx.token.is_aborted()) return true;
            log_refused(ctx.host, ListenerKind::Board, remote_text, "board disabled");
            send_disconnect(ctx.conn->conn, route->board.callsign, route->board.ssid, remote);
            return true;
        }
        case ListenerRoute::Kind::Board:
            board_connect(remote, called, route->board, remote_text, ctx);
            return true;
        case ListenerRoute::Kind::DirectChat:
            direct_chat_connect(remote, called, remote_text, ctx);
            return true;
        case ListenerRoute::Kind::Tabs:
            return false;
    }
    return false;
}

bool agw_listener_data(const AgwFrame& frame, const AgwCall& remote, const AgwCall& called, AgwDispatchContext& ctx) {
    if (const auto station = station_listener_call(ctx.host); station && called.is(station->first, station->second)) {
        const AgwCall station_call{station->first, station->second};
        bool caller_on_tab = false;
        {
            auto lock = ctx.conn->lock();
            if (ctx.token.is_aborted()) return true;
            caller_on_tab = tab_linked_to(ctx.conn->conn, remote.callsign, remote.ssid);
        }
        if (!caller_on_tab && direct_chat_data(frame, remote, called, station_call, ctx)) return true;
    }

    std::optional<std::size_t> board_slot;
    {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return true;
        const Connection& c = ctx.conn->conn;
        if (c.board.enabled && called.is(c.board.callsign, c.board.ssid))
            board_slot = find_agw_board_user(c.board, c.incoming_sessions, remote, called);
    }
    if (!board_slot) return false;
    board_data(frame, *board_slot, ctx);
    return true;
}

bool agw_listener_disconnect(const AgwCall& remote, const AgwCall& called, AgwDispatchContext& ctx) {
    {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return true;
        Connection& c = ctx.conn->conn;
        if (const auto slot = find_agw_board_user(c.board, c.incoming_sessions, remote, called)) {
            c.incoming_sessions[*slot].reset();
            return true;
        }
    }
    const auto station = station_listener_call(ctx.host);
    if (!station) return false;
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return true;
    auto& slots = ctx.conn->conn.incoming_sessions;
    const auto slot = find_agw_direct_chat(slots, remote, called, AgwCall{station->first, station->second});
    if (!slot) return false;
    const auto tab = slots[*slot]->tab;
    slots[*slot].reset();
    ctx.host.emit(events::session_disconnected, Json{{"tab", tab}, {"reason", "Disconnected"}});
    return true;
}

void agw_answer_board_users(const ConnectionRef& cell) {
    auto lock = cell->lock();
    Connection& c = cell->conn;
    if (!c.host_handle) return;
    for (std::size_t slot = 0; slot < c.incoming_sessions.size(); ++slot) {
        const auto& s = c.incoming_sessions[slot];
        if (s && s->board_session) answer_waiting_lines(cell, slot, s->generation, *c.host_handle);
    }
}

std::function<void()> agw_board_answers_on_room(const ConnectionRef& cell) {
    return [weak = std::weak_ptr<ConnectionCell>(cell)] {
        if (const auto cell = weak.lock()) agw_answer_board_users(cell);
    };
}

bool agw_board_input_waits(const Connection& conn) {
    return std::any_of(conn.incoming_sessions.begin(), conn.incoming_sessions.end(),
                       [](const auto& s) { return s && board_input_waits(*s); });
}

std::optional<std::size_t> find_agw_board_user(const MessageBoard& board, const IncomingSlots& slots,
                                               const AgwCall& a, const AgwCall& b) {
    if (!board.enabled) return std::nullopt;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto& s = slots[i];
        // Deliberate: board users only, so a station that chats with the
        // operator and uses the board at once keeps the two apart.
        if (!s || !s->board_session) continue;
        if ((a.is(board.callsign, board.ssid) && b.is(s->remote, s->remote_ssid)) ||
            (b.is(board.callsign, board.ssid) && a.is(s->remote, s->remote_ssid)))
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_agw_direct_chat(const IncomingSlots& slots, const AgwCall& a, const AgwCall& b,
                                                const AgwCall& station) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto& s = slots[i];
        if (!s || !s->incoming || !s->direct_chat) continue;
        if ((a.is(station.callsign, station.ssid) && b.is(s->remote, s->remote_ssid)) ||
            (b.is(station.callsign, station.ssid) && a.is(s->remote, s->remote_ssid)))
            return i;
    }
    return std::nullopt;
}

void agw_send_board_chunk(std::string_view chunk, Connection& conn, std::size_t slot, const AppHost& host) {
    if (slot >= conn.incoming_sessions.size() || !conn.incoming_sessions[slot]) return;
    const Session& s = *conn.incoming_sessions[slot];
    const std::string payload = std::string(chunk) + "\r\n";
    if (!agw_write(conn, agw_data_frame(conn.board.callsign, conn.board.ssid, s.remote, s.remote_ssid,
                                        agw_as_bytes(payload))))
        return;
    const std::string from = callsign_text(conn.board.callsign, conn.board.ssid);
    const std::string to = callsign_text(s.remote, s.remote_ssid);
    unproto_frame_event(host, agw_sent_row(from, to, payload, from + ">" + to + ": " + payload, "I", {},
                                           radio_header(RadioHeaderForm::Agw, from, to, "", "I pid=F0(Text)",
                                                        payload.size())));
}

}  // namespace vyr
