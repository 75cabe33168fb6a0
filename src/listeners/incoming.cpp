/*
 * Settles what becomes of a remote station's frame in steps a transport adapter calls in order:
 * route_incoming compares the called address with the calls derived from the settings,
 * admit_incoming looks for room, and open_incoming_session builds the record. Admission does not
 * mark the slot as taken, and the caller stores the returned session there, so both must happen
 * under one hold of the connection's lock or two connects could get the same slot. Routing reads
 * no connection; the only state it keeps is a per-thread cache of the derived calls.
 */
#include "listeners/incoming.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "text/event_names.h"
#include "station/board_host.h"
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
    // Held, not just compared: while the cache owns the old record, a new one cannot be allocated
    // at its address and pass for it.
    std::shared_ptr<const SettingsLoad> record;
    std::optional<BoardListener> board;
    std::optional<std::pair<std::string, std::uint8_t>> station;
};

// The calls of the record; none when it could not be read.
const ListenerCalls* listener_calls(const std::shared_ptr<const SettingsLoad>& shared, const AppHost& host) {
    // The returned pointer leads into this thread's cache, which the next new record overwrites,
    // so callers copy out what they keep.
    thread_local ListenerCalls calls;
    if (!std::holds_alternative<AppSettings>(*shared)) return nullptr;
    if (shared != calls.record) {
        calls.board = board_listener_config(*shared, host);
        calls.station = station_callsign_from_settings(*shared);
        // Set last: if deriving throws, the old record stays noted and the next frame derives
        // again.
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

ListenerRoute route_incoming(const AppHost& host, std::string_view called, std::uint8_t called_ssid, bool opens) {
    auto shared = host.load_settings_shared();
    const ListenerCalls* calls = listener_calls(shared, host);
    if (!calls) {
        // Unreadable settings leave both listeners off; the log says so
        // once a minute while they stay so.
        (void)board_listener_config(*shared, host);
        return ListenerRoute{};
    }
    const auto& listener = calls->board;
    // The board is compared first, so an enabled board wins when both listeners have the same
    // call. A board that is off claims just the connect requests; other frames to its call go on
    // to the station check and, failing that, to the tabs.
    if (listener && listener->callsign == called && listener->ssid == called_ssid) {
        if (listener->enabled) return ListenerRoute{ListenerRoute::Kind::Board, *listener};
        if (opens) return ListenerRoute{ListenerRoute::Kind::BoardDisabled, *listener};
    }
    const auto& station = calls->station;
    if (!station || station->first != called || station->second != called_ssid) return ListenerRoute{};
    return ListenerRoute{ListenerRoute::Kind::DirectChat, {}};
}

void ensure_board_listening(Connection& conn, const BoardListener& listener, const AppHost& host) {
    MessageBoard& board = conn.board;
    // Runs for each frame routed to the board, so an unchanged listener must return here without a
    // reload.
    if (board.enabled && board.callsign == listener.callsign && board.ssid == listener.ssid) return;
    host.log_raw("Message board: listener for " + listener.callsign + " active (settings picked up mid-session)");
    reload_board(board, host);
}

bool tab_linked_to(const Connection& conn, std::string_view remote, std::uint8_t remote_ssid) {
    return std::any_of(conn.sessions.begin(), conn.sessions.end(), [&](const Session& s) {
        // A link still being set up or closed counts too, and the SSID must match: a tab linked to
        // SSID 1 does not claim a caller with SSID 2.
        return s.state != SessionState::Disconnected && s.remote == remote && s.remote_ssid == remote_ssid;
    });
}

std::optional<Admission> admit_incoming(const Connection& conn, ListenerKind kind) {
    std::optional<Admission> at;
    // Stops at the first empty slot: with 0 and 1 in use and 2 empty, slot is 2.
    for (std::uint64_t i = 0; i < conn.incoming_sessions.size() && !at; ++i)
        if (!conn.incoming_sessions[i]) at.emplace().slot = i;
    // Checked before a seat is taken, so a link without a free slot never touches the seats shared
    // with other links.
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
    // Work that ends later, such as a board save, finds its session by slot and generation, so it
    // cannot reach a successor in the same slot.
    begin_generation(s);
    // 0 is also the first tab's index, so direct_chat, not tab, tells whether a session belongs to
    // a tab.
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
        s.board_user.emplace();
        s.board_user->session = BoardSession::open(upper_case(parties.remote), parties.via);
        // The seat now belongs to the session record, where the KISS side releases it once a frame
        // has left the session Disconnected.
        s.board_user->seat = std::move(at.seat);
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

}  // namespace vyr
