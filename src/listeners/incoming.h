#pragma once
// What happens to a connected session a remote station opens, whatever the
// link's transport: which listener it reaches (the board callsign, the
// station callsign for a direct chat, or neither), whether it gets a slot or
// is refused, the record it is kept in, and the operator's log lines and
// events. The KISS and AGWPE adapters beside this file only translate these
// decisions to and from their frames; a board user's way through the board
// is listeners/board_user.h.
//
// Functions taking a Connection expect its lock to be held.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "station/host.h"
#include "station/state.h"
#include "board/board_load.h"
#include "station/session_record.h"

namespace vyr {

enum class ListenerKind : std::uint8_t { Board, DirectChat };

// "Message board" or "Direct chat": how the log names the listener.
const char* listener_name(ListenerKind kind);

// Where a frame to `called` goes, from one read of the settings.
struct ListenerRoute {
    enum class Kind : std::uint8_t {
        Tabs,           // neither listener: the tab sessions' business
        Board,          // the enabled board's callsign
        BoardDisabled,  // a connect to the board's callsign while the board is off
        DirectChat,     // the station callsign: a direct chat, unless a tab is linked to the caller
    };
    Kind kind = Kind::Tabs;
    BoardListener board;  // the board's listener for Board and BoardDisabled
};

// `opens` is true for a connect request (only that is answered for a board
// that is off). Reads no link: a frame to the station callsign from a caller
// a tab session is linked to stays with the tab (tab_linked_to), which the
// caller asks in the step that handles the frame.
ListenerRoute route_incoming(const AppHost& host, std::string_view called, std::uint8_t called_ssid, bool opens);

// The station callsign base and SSID as the direct-chat listener answers
// them, from the current settings record (derived once per record).
std::optional<std::pair<std::string, std::uint8_t>> station_listener_call(const AppHost& host);

// The link's board follows the listener's settings when they changed since
// it was built (logged as picked up mid-session).
void ensure_board_listening(Connection& conn, const BoardListener& listener, const AppHost& host);

// A tab session not Disconnected is linked to this remote.
bool tab_linked_to(const Connection& conn, std::string_view remote, std::uint8_t remote_ssid);

// Where an accepted connect is kept: its incoming slot, for a board user
// its seat, for a direct chat the tab it is shown on.
struct Admission {
    std::uint64_t slot = 0;
    BoardSeat seat;
    std::uint64_t tab = 0;
};

// A board user takes one of the board's seats (all links share them); a
// direct chat takes a free tab and no seat. None means refuse.
std::optional<Admission> admit_incoming(const Connection& conn, ListenerKind kind);

// The parties of an incoming session: who called, which of our calls they
// called, by which digipeaters.
struct IncomingParties {
    std::string remote;
    std::uint8_t remote_ssid = 0;
    std::string local;
    std::uint8_t local_ssid = 0;
    std::vector<std::string> via;
};

// The record of a new incoming session in the admitted slot: a board user is
// quiet (no session events) and gets its board conversation and seat, a chat
// is shown on its tab. The state is left to the caller (the transport
// decides when the link counts as up).
Session open_incoming_session(ListenerKind kind, Admission at, const IncomingParties& parties,
                              std::uint64_t max_packet, LinkClock::TimePoint now);

// The log lines of the listeners. `who` is the caller as the transport
// names it.
void log_refused(const AppHost& host, ListenerKind kind, std::string_view who, std::string_view why);
// `conn`'s board has just seated the user.
void log_board_user_connected(const AppHost& host, const Connection& conn, std::string_view who);
void log_chat_connected(const AppHost& host, std::string_view who, std::string_view called, std::uint64_t tab,
                        std::string_view suffix = {});

// "session-connected" of an accepted direct chat.
void emit_chat_connected(const AppHost& host, std::uint64_t tab, std::string_view remote_text);

}  // namespace vyr
