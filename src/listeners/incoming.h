#pragma once
// What happens to a connected session a remote station opens, whatever the
// link's transport: which listener it reaches (the board callsign, the
// station callsign for a direct chat, or neither), whether it gets a slot or
// is refused, the record it is kept in, the operator's log lines and events,
// and the board's answers. The KISS and AGWPE adapters beside this file only
// translate these decisions to and from their frames.
//
// Functions taking a Connection expect its lock to be held.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "station/host.h"
#include "station/state.h"
#include "station/task.h"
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
        DirectChat,     // the station callsign, and no tab is linked to the caller
    };
    Kind kind = Kind::Tabs;
    BoardListener board;  // the board's listener for Board and BoardDisabled
};

// `opens` is true for a connect request (only that is answered for a board
// that is off). A frame to the station callsign from a caller a tab session
// is linked to stays with the tab; only then is the link locked, and none
// comes back when the link's task was aborted meanwhile.
std::optional<ListenerRoute> route_incoming(const AppHost& host, std::string_view called, std::uint8_t called_ssid,
                                           bool opens, std::string_view caller, std::uint8_t caller_ssid,
                                           const ConnectionRef& cell, const TaskToken& token);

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
// quiet (no session events) and gets its board conversation, a chat is shown
// on its tab. The state is left to the caller (the transport decides when
// the link counts as up).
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

// The board's welcome for a new user: the caller noted in the heard list
// (written by the store's heard writer, off every lock of the link), then
// the greeting and the prompt. None when the board has no store or the
// session no board conversation.
std::optional<std::vector<std::string>> board_welcome(Connection& conn, const Session& session);

// Where a board user's answer goes on once a save it waited on is written:
// called on the blocking-work thread with no lock held, with the answer line
// (the acknowledgement or the save-failed line) and the save's number.
using BoardResume = std::function<void(std::string answer, std::uint64_t save_seq)>;

// Received text through the board interpreter, none when the board has no
// store. The saves it makes are written off every lock, through the link's
// post_blocking: one whose failure is only logged at once; one the user is
// answered for marks the session as waiting, holds whatever arrives until
// it is written (answered with an empty reply), and then calls `resume`.
std::optional<BoardReply> board_answer(Connection& conn, Session& session, std::string_view text,
                                       const BoardResume& resume);

// The reply's lines packed into payloads of the session's largest packet
// and queued after what waits. The board answers only while the queue is
// below its bound (board_answer), so a reply is always queued whole.
void queue_board_reply(Session& session, const std::vector<std::string>& lines);

// What a board user sent and the board has not answered yet: the lines
// that wait their turn (board_input) and what came while an answer waited
// (board_held). The link acknowledged all of it, so none of it is dropped.
std::size_t held_input_bytes(const Session& session);

// How much of that is held before the user is held back. A user typing
// while a long answer goes out never comes near it; a flood does.
inline constexpr std::size_t kHeldInputBound = 32 * 1024;

// Whether the board takes more of this user's input now. Not while an
// answer waits on a save (milliseconds), nor once the input it holds has
// reached kHeldInputBound; once held back, not before that is down to half
// the bound, so the link does not go busy and ready again with every frame.
// Answers waiting to be sent are no reason: what the user sends meanwhile
// is held and answered, in order, once they have gone, so a long listing
// never holds the user back. A KISS link holds the user back the AX.25 way
// while this is false (RNR, then RR when it is true again): a real TNC
// takes a long RNR for a dead link.
bool board_takes_input(const Session& session);

// Over AGWPE the server has acknowledged what it hands over, and the only
// way to hold a user back is to read no more of the link, which holds back
// every other session and the monitor too. So the link is read on while a
// user's answers wait on the TNC, whose pace may be slow for minutes, and
// what the user sends meanwhile is kept, up to kAgwHeldInputLimit; the
// link stops only past that, or past kHeldInputBound while an answer waits
// on a save, which is written in milliseconds.
inline constexpr std::size_t kAgwHeldInputLimit = 8 * kHeldInputBound;
bool board_input_waits(const Session& session);

// While the session's send queue holds kSendQueueLimit bytes or more, what
// arrives is held, unanswered; an answer that fills it leaves the lines
// after it waiting (the reply's `more`). Once the queue is below the bound
// again: the answers to what waited. None when nothing waits or the queue
// is still full. Over AGWPE, where the TNC holds what is sent, the queue
// stays empty and the adapter asks again as soon as the link's socket has
// taken what went before.
std::optional<BoardReply> board_drained(Connection& conn, Session& session, const BoardResume& resume);

// With the link locked again after a save: the answer line, then the
// answers to what the user sent meanwhile (which may wait on another save).
// None when the session no longer waits on this save (it was reset).
std::optional<BoardReply> board_resume(Connection& conn, Session& session, std::uint64_t save_seq,
                                       std::string answer, const BoardResume& resume);

}  // namespace vyr
