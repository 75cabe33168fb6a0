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
#include "connected/session_link.h"
#include "listeners/board_user.h"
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

// Sends what waits in the user's send queue for as long as the link's
// socket takes each chunk at once. What the socket cannot take yet waits in
// the session, where the board's reply budget sees it and holds the user's
// further lines, never in the writer's queue, which a long listing to a
// server that reads slowly would overflow.
void send_waiting_chunks(Connection& c, Session& user, const AppHost& host) {
    while (!user.send_queue.empty() && !(c.writer && c.writer->has_queued())) {
        const std::string chunk = std::move(user.send_queue.front());
        user.send_queue.pop_front();
        agw_send_board_chunk(chunk, c, user.index, host);
    }
}

// A board user over AGWPE: the server holds what is sent until the user
// takes it, so answers wait in the session and leave as the link's socket
// takes them; the user is held back by reading no more of the link
// (board_input_waits), which only a frame's handling can decide.
class AgwBoardLink final : public BoardUserLink {
public:
    // `hold_input`: the receive task's, for a frame from the user.
    AgwBoardLink(ConnectionRef cell, const AppHost& host, bool* hold_input = nullptr)
        : cell_(std::move(cell)), host_(host), hold_input_(hold_input) {}

    void answer(Session& user, const std::vector<std::string>& lines, bool hangup) override {
        hold_back(user);
        for (auto& chunk : pack_reply_lines(lines, static_cast<std::size_t>(user.max_packet)))
            user.send_queue.push_back(std::move(chunk));
        if (!hangup) return;
        // Deliberate: what still waits and the board's last words go out
        // before the disconnect request, as on a KISS link, so the user sees
        // them. The board reads the line that ends the session only once
        // less than a budget waits, so the writer's queue takes it all.
        Connection& c = cell_->conn;
        for (const auto& chunk : user.send_queue) agw_send_board_chunk(chunk, c, user.index, host_);
        send_disconnect(c, c.board.callsign, c.board.ssid, AgwCall{user.remote, user.remote_ssid});
        c.incoming_sessions[user.index].reset();
    }
    void hold_back(Session& user) override {
        if (hold_input_ && board_input_waits(user)) *hold_input_ = true;
    }
    bool send_waiting(Session& user) override {
        send_waiting_chunks(cell_->conn, user, host_);
        return true;
    }
    BoardResume resume_for(const Session& user) override;

private:
    ConnectionRef cell_;
    const AppHost& host_;
    bool* hold_input_;
};

// A save the user waited on is written: its answer, and the answers to what
// came meanwhile, in one hold of the lock if the user is still there.
void save_written(const ConnectionRef& cell, std::size_t slot, std::uint64_t generation, std::string answer,
                  std::uint64_t save_seq) {
    auto lock = cell->lock();
    Connection& c = cell->conn;
    auto& user = c.incoming_sessions[slot];
    if (!c.host_handle || !user || user->generation != generation || !user->board_user) return;
    AgwBoardLink link(cell, *c.host_handle);
    board_user_save_written(c, *user, std::move(answer), save_seq, link);
}

BoardResume AgwBoardLink::resume_for(const Session& user) {
    return [cell = cell_, slot = user.index, generation = user.generation](std::string answer, std::uint64_t seq) {
        save_written(cell, slot, generation, std::move(answer), seq);
    };
}

// ---- 'C' ----

// The server reports a link again ('C' once more) when its remote connects
// again over a link the server still has: the link keeps the seat it holds
// and what it was doing there. A second seat would never be freed, since
// the link's 'd' frees the first.
bool holds_seat(const Connection& c, const AgwCall& remote, ListenerKind kind) {
    return std::any_of(c.incoming_sessions.begin(), c.incoming_sessions.end(), [&](const auto& s) {
        return s && remote.is(s->remote, s->remote_ssid) &&
               (kind == ListenerKind::DirectChat ? s->direct_chat : s->board_user.has_value());
    });
}

void board_connect(const AgwCall& remote, const AgwCall& called, const BoardListener& listener,
                   std::string_view remote_text, Connection& c, AgwDispatchContext& ctx) {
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
    auto& user = c.incoming_sessions[index];
    user = std::move(s);
    AgwBoardLink link(ctx.conn, ctx.host);
    board_user_welcome(c, *user, link);
}

void direct_chat_connect(const AgwCall& remote, const AgwCall& station, std::string_view remote_text,
                         Connection& c, AgwDispatchContext& ctx) {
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

}  // namespace

bool agw_listener_connect(const ListenerRoute& route, const AgwCall& remote, const AgwCall& called,
                          std::string_view remote_text, Connection& c, AgwDispatchContext& ctx) {
    switch (route.kind) {
        case ListenerRoute::Kind::BoardDisabled:
            log_refused(ctx.host, ListenerKind::Board, remote_text, "board disabled");
            send_disconnect(c, route.board.callsign, route.board.ssid, remote);
            return true;
        case ListenerRoute::Kind::Board:
            board_connect(remote, called, route.board, remote_text, c, ctx);
            return true;
        case ListenerRoute::Kind::DirectChat:
            if (tab_linked_to(c, remote.callsign, remote.ssid)) return false;
            direct_chat_connect(remote, called, remote_text, c, ctx);
            return true;
        case ListenerRoute::Kind::Tabs:
            return false;
    }
    return false;
}

bool agw_listener_data(const AgwFrame& frame, const AgwCall& remote, const AgwCall& called,
                       const std::optional<AgwCall>& station, Connection& c, AgwDispatchContext& ctx) {
    if (station && called.is(station->callsign, station->ssid) && !tab_linked_to(c, remote.callsign, remote.ssid)) {
        if (const auto slot = find_agw_direct_chat(c.incoming_sessions, remote, called, *station)) {
            const auto tab = c.incoming_sessions[*slot]->tab;
            const std::string text = agw_display_text(frame.data);
            ctx.host.emit(events::session_iframe, Json{{"tab", tab}, {"text", text}, {"ns", 0}});
            if (is_bell_command(text)) ctx.host.emit(events::chat_bell, Json{{"tab", tab}});
            return true;
        }
    }
    if (!c.board.enabled || !called.is(c.board.callsign, c.board.ssid)) return false;
    const auto slot = find_agw_board_user(c.board, c.incoming_sessions, remote, called);
    if (!slot) return false;
    const std::string text =
        utf8_lossy(std::string_view(reinterpret_cast<const char*>(frame.data.data()), frame.data.size()));
    AgwBoardLink link(ctx.conn, ctx.host, &ctx.hold_input);
    board_user_sent(c, *c.incoming_sessions[*slot], text, link);
    return true;
}

bool agw_listener_disconnect(const AgwCall& remote, const AgwCall& called, const std::optional<AgwCall>& station,
                             Connection& c, AgwDispatchContext& ctx) {
    if (const auto slot = find_agw_board_user(c.board, c.incoming_sessions, remote, called)) {
        c.incoming_sessions[*slot].reset();
        return true;
    }
    if (!station) return false;
    const auto slot = find_agw_direct_chat(c.incoming_sessions, remote, called, *station);
    if (!slot) return false;
    const auto tab = c.incoming_sessions[*slot]->tab;
    c.incoming_sessions[*slot].reset();
    ctx.host.emit(events::session_disconnected, Json{{"tab", tab}, {"reason", "Disconnected"}});
    return true;
}

std::function<void()> agw_board_answers_on_room(const ConnectionRef& cell) {
    return [weak = std::weak_ptr<ConnectionCell>(cell)] {
        const auto cell = weak.lock();
        if (!cell) return;
        auto lock = cell->lock();
        Connection& c = cell->conn;
        if (!c.host_handle) return;
        for (auto& user : c.incoming_sessions) {
            if (!user || !user->board_user) continue;
            AgwBoardLink link(cell, *c.host_handle);
            board_user_room(c, *user, link);
        }
    };
}

void agw_board_users_after_loss(LinkStep& step) {
    Connection& c = step.conn();
    while (const auto work = step.drain()) {
        Session* user = session_at(c, board_task_slot(*work));
        if (!user || !user->board_user || !std::holds_alternative<BoardTncLost>(*work)) continue;
        AgwBoardLink link(step.cell(), *step.host());
        board_user_tnc_lost(c, *user, link);
    }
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
        if (!s || !s->board_user) continue;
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
