#include "listeners/agw_listeners.h"

#include <algorithm>

#include "agw/frame.h"
#include "agw/link_write.h"
#include "agw/monitor_event.h"
#include "station/monitor.h"
#include "board/feed.h"
#include "ax25/monitor_text.h"
#include "ax25/session_machine.h"
#include "listeners/incoming.h"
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

void board_connect(const AgwCall& remote, const AgwCall& called, const BoardListener& listener,
                   std::string_view remote_text, AgwDispatchContext& ctx) {
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return;
    Connection& c = ctx.conn->conn;
    ensure_board_listening(c, listener, ctx.host);
    const auto admission = admit_incoming(c, ListenerKind::Board);
    if (!admission) {
        log_refused(ctx.host, ListenerKind::Board, remote_text, std::to_string(kSessionSlots) + " users max");
        send_disconnect(c, c.board.callsign, c.board.ssid, remote);
        return;
    }
    log_board_user_connected(ctx.host, remote_text, occupied_incoming_slots(c) + 1);
    Session s = open_incoming_session(ListenerKind::Board, *admission, parties_of(remote, called), c.params.max_packet,
                                      c.clock->now());
    s.state = SessionState::Connected;
    auto& slot = c.incoming_sessions[admission->slot];
    slot = std::move(s);

    const auto lines = board_welcome(c, *slot);
    if (!lines) return;
    for (const auto& chunk : pack_reply_lines(*lines, static_cast<std::size_t>(c.params.max_packet)))
        agw_send_board_chunk(chunk, c, admission->slot, ctx.host);
}

void direct_chat_connect(const AgwCall& remote, const AgwCall& station, std::string_view remote_text,
                         AgwDispatchContext& ctx) {
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return;
    Connection& c = ctx.conn->conn;
    const auto admission = admit_incoming(c, ListenerKind::DirectChat);
    if (!admission) {
        log_refused(ctx.host, ListenerKind::DirectChat, remote_text, "all connections busy");
        send_disconnect(c, station.callsign, station.ssid, remote);
        return;
    }
    Session s = open_incoming_session(ListenerKind::DirectChat, *admission, parties_of(remote, station),
                                      kDirectChatMaxPacket, c.clock->now());
    s.state = SessionState::Connected;
    c.incoming_sessions[admission->slot] = std::move(s);
    log_chat_connected(ctx.host, remote_text, callsign_text(station.callsign, station.ssid), admission->tab,
                       " (AGWPE)");
    // Session events leave under the link's lock, so they keep their order.
    emit_chat_connected(ctx.host, admission->tab, callsign_text(remote.callsign, remote.ssid));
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
    ctx.host.emit("session-iframe", Json{{"tab", s->tab}, {"text", text}, {"ns", 0}});
    if (is_bell_command(text)) ctx.host.emit("chat-bell", Json{{"tab", s->tab}});
    return true;
}

// The board's last words, then the disconnect request, and the slot is
// freed.
void hang_up_board_user(Connection& c, std::size_t slot, const std::vector<std::string>& chunks, const AppHost& host) {
    const auto& s = c.incoming_sessions[slot];
    // Deliberate: the reply goes out before the disconnect request, as on
    // a KISS link, so the user sees the board's last words.
    for (const auto& chunk : chunks) agw_send_board_chunk(chunk, c, slot, host);
    send_disconnect(c, c.board.callsign, c.board.ssid, AgwCall{s->remote, s->remote_ssid});
    c.incoming_sessions[slot].reset();
}

std::vector<std::string> reply_chunks(const BoardReply& reply, std::size_t max_packet) {
    return reply.lines.empty() ? std::vector<std::string>{} : pack_reply_lines(reply.lines, max_packet);
}

BoardResume resume_on(ConnectionRef cell, std::size_t slot, std::uint64_t generation);

// Over AGWPE the TNC holds what is sent until the user takes it, so lines
// left waiting by a spent reply budget are answered at once, one budget at
// a time. The link is locked.
void answer_waiting_lines(const ConnectionRef& cell, std::size_t slot, std::uint64_t generation,
                          const AppHost& host) {
    Connection& c = cell->conn;
    while (true) {
        auto& s = c.incoming_sessions[slot];
        if (!s || s->generation != generation) return;
        const auto reply = board_drained(c, *s, resume_on(cell, slot, generation));
        if (!reply) return;
        const auto chunks = reply_chunks(*reply, static_cast<std::size_t>(s->max_packet));
        if (reply->hangup) {
            hang_up_board_user(c, slot, chunks, host);
            return;
        }
        for (const auto& chunk : chunks) agw_send_board_chunk(chunk, c, slot, host);
    }
}

// A save the user waited on is written: its answer, and the answers to what
// came meanwhile, go out in one hold of the lock if the user is still there.
void resume_board_user(const ConnectionRef& cell, std::size_t slot, std::uint64_t generation, std::string answer,
                       std::uint64_t save_seq) {
    auto lock = cell->lock();
    Connection& c = cell->conn;
    auto& s = c.incoming_sessions[slot];
    if (!c.connected || !c.host_handle || !s || s->generation != generation) return;
    const auto reply = board_resume(c, *s, save_seq, std::move(answer), resume_on(cell, slot, generation));
    if (!reply) return;
    const auto chunks = reply_chunks(*reply, static_cast<std::size_t>(s->max_packet));
    if (reply->hangup) {
        hang_up_board_user(c, slot, chunks, *c.host_handle);
        return;
    }
    for (const auto& chunk : chunks) agw_send_board_chunk(chunk, c, slot, *c.host_handle);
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
    BoardReply reply;
    std::uint64_t generation = 0;
    std::size_t max_packet = kDirectChatMaxPacket;
    {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        Connection& c = ctx.conn->conn;
        auto& s = c.incoming_sessions[slot];
        if (!s) return;
        generation = s->generation;
        max_packet = static_cast<std::size_t>(s->max_packet);
        auto answer = board_answer(c, *s, text, resume_on(ctx.conn, slot, generation));
        if (!answer) return;
        if (board_input_waits_on_save(*s)) ctx.hold_input = true;
        reply = std::move(*answer);
        if (s->board_saving) {
            // The save's answer follows these lines once it is written; sent
            // in this hold of the lock, they cannot be overtaken by it.
            for (const auto& chunk : reply_chunks(reply, max_packet)) agw_send_board_chunk(chunk, c, slot, ctx.host);
            return;
        }
    }
    const auto chunks = reply_chunks(reply, max_packet);
    if (reply.hangup) {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        Connection& c = ctx.conn->conn;
        const auto& s = c.incoming_sessions[slot];
        if (!s || s->generation != generation) return;
        hang_up_board_user(c, slot, chunks, ctx.host);
        return;
    }
    // One lock per chunk, so an operator's command may go out in between.
    for (const auto& chunk : chunks) {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        Connection& c = ctx.conn->conn;
        const auto& s = c.incoming_sessions[slot];
        if (!s || s->generation != generation) return;
        agw_send_board_chunk(chunk, c, slot, ctx.host);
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
    ctx.host.emit("session-disconnected", Json{{"tab", tab}, {"reason", "Disconnected"}});
    return true;
}

bool agw_board_input_waits(const Connection& conn) {
    return std::any_of(conn.incoming_sessions.begin(), conn.incoming_sessions.end(),
                       [](const auto& s) { return s && board_input_waits_on_save(*s); });
}

std::optional<std::size_t> find_agw_board_user(const MessageBoard& board, const IncomingSlots& slots,
                                               const AgwCall& a, const AgwCall& b) {
    if (!board.enabled) return std::nullopt;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto& s = slots[i];
        if (!s) continue;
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
    if (agw_write(conn, agw_data_frame(conn.board.callsign, conn.board.ssid, s.remote, s.remote_ssid,
                                       agw_as_bytes(payload))))
        return;
    const std::string from = callsign_text(conn.board.callsign, conn.board.ssid);
    const std::string to = callsign_text(s.remote, s.remote_ssid);
    unproto_frame_event(host, agw_sent_row(from, to, payload, from + ">" + to + ": " + payload, "I", {},
                                           "radio: " + from + " to " + to + " ctl I pid=F0(Text) len " +
                                               std::to_string(payload.size())));
}

}  // namespace vyr
