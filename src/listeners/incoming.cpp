#include "listeners/incoming.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "text/event_names.h"
#include "station/board_host.h"
#include "board/feed.h"
#include "board/interpreter.h"
#include "board/shared_store.h"
#include "board/store.h"
#include "ax25/monitor_text.h"
#include "ax25/session_machine.h"
#include "connected/session_link.h"
#include "text/upper_case.h"

namespace vyr {

const char* listener_name(ListenerKind kind) {
    return kind == ListenerKind::Board ? "Message board" : "Direct chat";
}

namespace {

// The listeners' callsigns as derived from one settings record. Every frame
// consults them, and trimming and upper-casing the settings' texts each time
// cost more than the decision itself, so they are derived once per record:
// the shared record is replaced whenever the settings file changes (a save,
// or an edit by hand), and a new record means deriving again.
// One per thread, so no frame waits on another thread for it.
struct ListenerCalls {
    std::shared_ptr<const SettingsLoad> record;
    std::optional<BoardListener> board;
    std::optional<std::pair<std::string, std::uint8_t>> station;
};

// The calls of the record; none when it could not be read.
const ListenerCalls* listener_calls(const std::shared_ptr<const SettingsLoad>& shared, const AppHost& host) {
    thread_local ListenerCalls calls;
    if (!std::holds_alternative<AppSettings>(*shared)) return nullptr;
    if (shared != calls.record) {
        calls.board = board_listener_config(*shared, host);
        calls.station = station_callsign_from_settings(*shared);
        calls.record = shared;
    }
    return &calls;
}

}  // namespace

std::optional<std::pair<std::string, std::uint8_t>> station_listener_call(const AppHost& host) {
    const auto* calls = listener_calls(host.load_settings_shared(), host);
    if (!calls) return std::nullopt;
    return calls->station;
}

std::optional<ListenerRoute> route_incoming(const AppHost& host, std::string_view called, std::uint8_t called_ssid,
                                           bool opens, std::string_view caller, std::uint8_t caller_ssid,
                                           const ConnectionRef& cell, const TaskToken& token) {
    auto shared = host.load_settings_shared();
    const ListenerCalls* calls = listener_calls(shared, host);
    if (!calls) {
        // Unreadable settings leave both listeners off; the log says so
        // once a minute while they stay so.
        (void)board_listener_config(*shared, host);
        return ListenerRoute{};
    }
    const auto& listener = calls->board;
    if (listener && listener->callsign == called && listener->ssid == called_ssid) {
        if (listener->enabled) return ListenerRoute{ListenerRoute::Kind::Board, *listener};
        if (opens) return ListenerRoute{ListenerRoute::Kind::BoardDisabled, *listener};
    }
    const auto& station = calls->station;
    if (!station || station->first != called || station->second != called_ssid) return ListenerRoute{};
    // Only a frame for the station callsign needs the link's sessions, so
    // only that one takes the lock here.
    auto lock = cell->lock();
    if (token.is_aborted()) return std::nullopt;
    if (tab_linked_to(cell->conn, caller, caller_ssid)) return ListenerRoute{};
    return ListenerRoute{ListenerRoute::Kind::DirectChat, {}};
}

void ensure_board_listening(Connection& conn, const BoardListener& listener, const AppHost& host) {
    MessageBoard& board = conn.board;
    if (board.enabled && board.callsign == listener.callsign && board.ssid == listener.ssid) return;
    host.log_raw("Message board: listener for " + listener.callsign + " active (settings picked up mid-session)");
    reload_board(board, host);
}

bool tab_linked_to(const Connection& conn, std::string_view remote, std::uint8_t remote_ssid) {
    return std::any_of(conn.sessions.begin(), conn.sessions.end(), [&](const Session& s) {
        return s.state != SessionState::Disconnected && s.remote == remote && s.remote_ssid == remote_ssid;
    });
}

std::optional<Admission> admit_incoming(const Connection& conn, ListenerKind kind) {
    std::optional<Admission> at;
    for (std::uint64_t i = 0; i < conn.incoming_sessions.size() && !at; ++i)
        if (!conn.incoming_sessions[i]) at.emplace().slot = i;
    if (!at) return std::nullopt;
    if (kind == ListenerKind::Board) {
        auto seat = BoardSeat::take(conn.board_seats);
        if (!seat) return std::nullopt;
        at->seat = std::move(*seat);
        return at;
    }
    const auto tab = free_chat_tab(conn);
    if (!tab) return std::nullopt;
    at->tab = *tab;
    return at;
}

Session open_incoming_session(ListenerKind kind, Admission at, const IncomingParties& parties,
                              std::uint64_t max_packet, LinkClock::TimePoint now) {
    const bool chat = kind == ListenerKind::DirectChat;
    Session s;
    s.table = SlotTable::Incoming;
    s.index = at.slot;
    begin_generation(s);
    s.tab = chat ? at.tab : 0;
    s.incoming = true;
    s.direct_chat = chat;
    s.quiet = !chat;
    s.local_call = parties.local;
    s.local_ssid = parties.local_ssid;
    s.remote = parties.remote;
    s.remote_ssid = parties.remote_ssid;
    s.via = parties.via;
    s.max_packet = max_packet;
    s.last_activity = now;
    if (!chat) {
        s.board_session = BoardSession::open(upper_case(parties.remote), parties.via);
        s.board_seat = std::move(at.seat);
    }
    return s;
}

void log_refused(const AppHost& host, ListenerKind kind, std::string_view who, std::string_view why) {
    host.log_raw(std::string(listener_name(kind)) + ": connect from " + std::string(who) + " refused (" +
                 std::string(why) + ")");
}

void log_board_user_connected(const AppHost& host, const Connection& conn, std::string_view who) {
    host.log_raw("Message board: " + std::string(who) + " connected to board callsign (" +
                 std::to_string(conn.board_seats->taken.load()) + " of " + std::to_string(kBoardSeats) + " users)");
}

void log_chat_connected(const AppHost& host, std::string_view who, std::string_view called, std::uint64_t tab,
                        std::string_view suffix) {
    host.log_raw("Direct chat: " + std::string(who) + " connected to " + std::string(called) + " on C" +
                 std::to_string(tab + 1) + std::string(suffix));
}

void emit_chat_connected(const AppHost& host, std::uint64_t tab, std::string_view remote_text) {
    const auto event = chat_connected_event(tab, remote_text);
    host.emit(event.event, event.payload);
}

std::optional<std::vector<std::string>> board_welcome(Connection& conn, const Session& session) {
    if (!conn.board.store) return std::nullopt;
    auto store = conn.board.store->lock();
    note_heard(*store, session.remote);
    conn.board.store->heard_changed();
    if (!session.board_session) return std::nullopt;
    auto lines = board_greeting(session.board_session->callsign, store->messages, conn.board.config);
    lines.push_back(board_prompt(session.board_session->callsign, conn.board.config.sysops));
    return lines;
}

namespace {

// Posts the reply's saves; the reply keeps only its lines.
void post_board_saves(Connection& conn, Session& session, BoardReply& reply, const BoardResume& resume) {
    for (auto& save : reply.saves)
        run_outside_locks(conn, [save = std::move(save), shared = conn.board.store] {
            log_board_save_failure(save, save_data_snapshot(shared, save.snapshot).error);
        });
    reply.saves.clear();
    if (!reply.ack) return;
    session.board_saving = true;
    const auto seq = ++session.board_save_seq;
    run_outside_locks(conn, [ack = std::move(*reply.ack), shared = conn.board.store, resume, seq] {
        const auto outcome = save_data_snapshot(shared, ack.snapshot);
        resume(board_save_answer(ack, outcome.error), seq);
    });
    reply.ack.reset();
}

}  // namespace

std::optional<BoardReply> board_answer(Connection& conn, Session& session, std::string_view text,
                                       const BoardResume& resume) {
    if (!conn.board.store) return std::nullopt;
    const auto queued = send_queue_bytes(session);
    if (queued >= kSendQueueLimit) session.board_paused = true;
    if (session.board_saving || session.board_paused) {
        // Never cut: the link has acknowledged it. The link keeps it small
        // instead (board_takes_input, board_input_waits).
        session.board_held += text;
        return BoardReply{};
    }
    BoardReply reply;
    {
        auto store = conn.board.store->lock();
        reply = board_feed_text(session.board_input, session.board_session ? &*session.board_session : nullptr,
                                *store, conn.board.config, text, BoardSaveMode::Deferred, kSendQueueLimit - queued);
    }
    session.board_paused = reply.more;
    post_board_saves(conn, session, reply, resume);
    return reply;
}

void queue_board_reply(Session& session, const std::vector<std::string>& lines) {
    for (auto& chunk : pack_reply_lines(lines, static_cast<std::size_t>(session.max_packet)))
        session.send_queue.push_back(std::move(chunk));
}

std::size_t held_input_bytes(const Session& session) {
    return session.board_held.size() + session.board_input.text.size();
}

bool board_takes_input(const Session& session) {
    if (session.board_saving) return false;
    const auto held = held_input_bytes(session);
    return session.own_busy ? held <= kHeldInputBound / 2 : held < kHeldInputBound;
}

bool board_input_waits(const Session& session) {
    const auto held = held_input_bytes(session);
    return held >= kAgwHeldInputLimit || (session.board_saving && held >= kHeldInputBound);
}

std::optional<BoardReply> board_drained(Connection& conn, Session& session, const BoardResume& resume) {
    if (!session.board_paused || session.board_saving || send_queue_bytes(session) >= kSendQueueLimit)
        return std::nullopt;
    session.board_paused = false;
    return board_answer(conn, session, std::exchange(session.board_held, {}), resume);
}

std::optional<BoardReply> board_resume(Connection& conn, Session& session, std::uint64_t save_seq,
                                       std::string answer, const BoardResume& resume) {
    if (!session.board_saving || session.board_save_seq != save_seq) return std::nullopt;
    session.board_saving = false;
    BoardReply out;
    out.lines.push_back(std::move(answer));
    // Lines the user sent before the save's and those held since go on now.
    const std::string held = std::exchange(session.board_held, {});
    if (auto more = board_answer(conn, session, held, resume)) {
        for (auto& line : more->lines) out.lines.push_back(std::move(line));
        out.hangup = more->hangup;
    }
    return out;
}

}  // namespace vyr
