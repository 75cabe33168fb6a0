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

// Where an accepted connect is kept: its incoming slot and, for a direct
// chat, the tab it is shown on.
struct Admission {
    std::uint64_t slot = 0;
    std::uint64_t tab = 0;
};

// A free incoming slot (and for a chat a free tab); none means refuse.
std::optional<Admission> admit_incoming(const Connection& conn, ListenerKind kind);

std::size_t occupied_incoming_slots(const Connection& conn);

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
Session open_incoming_session(ListenerKind kind, const Admission& at, const IncomingParties& parties,
                              std::uint64_t max_packet, LinkClock::TimePoint now);

// The log lines of the listeners. `who` is the caller as the transport
// names it.
void log_refused(const AppHost& host, ListenerKind kind, std::string_view who, std::string_view why);
void log_board_user_connected(const AppHost& host, std::string_view who, std::size_t users);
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

// Whether the board takes more of this user's input now. Not while an
// answer waits on a save, lines wait for room in the send queue, or the
// queue is full; once the user is held back, not before the queue is down
// to kSendQueueResume, so the link does not go busy and ready again with
// every frame. A KISS link holds the user back the AX.25 way while this is
// false (RNR, then RR when it is true again).
bool board_takes_input(const Session& session);

// Over AGWPE the server has acknowledged what it hands over, so what a user
// sends while an answer waits on a save, or on room to send the answers
// before it, is kept whole. Once that reaches kHeldInputBound (plus the
// frame that passed it) the link's input is read no further until the lines
// are answered: TCP then holds the server back, and the server the user.
inline constexpr std::size_t kHeldInputBound = 8 * 1024;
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
