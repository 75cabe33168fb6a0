#pragma once
// One AX.25 connected-mode link run by the station itself over a KISS link:
// a tab session (C1..C4) or an incoming slot (board user, direct chat). The
// record lives inside its Connection and is only touched under that
// Connection's lock.
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/task.h"
#include "board/feed.h"
#include "board/session.h"

namespace vyr {

inline constexpr std::size_t kSessionSlots = 4;       // tab sessions and incoming slots per link
inline constexpr std::uint64_t kTabMaxPacket = 250;   // max_packet of a fresh tab session

enum class SlotTable : std::uint8_t { Tab = 0, Incoming = 1 };

// Where a session lives inside its Connection. Tasks and deferred actions
// carry this, never a reference to the session.
struct SlotKey {
    SlotTable table = SlotTable::Tab;
    std::uint64_t index = 0;
    auto operator<=>(const SlotKey&) const = default;
};

enum class TimerKind : std::uint8_t { T1 = 0 };

// Key of a Connection's timer map.
struct TimerKey {
    SlotKey slot;
    TimerKind kind = TimerKind::T1;
    auto operator<=>(const TimerKey&) const = default;
};

using TimerMap = std::map<TimerKey, std::chrono::steady_clock::time_point>;

enum class SessionState : std::uint8_t {
    Disconnected = 0,
    AwaitingConnect = 1,
    Connected = 2,
    AwaitingDisconnect = 3,
    TimerRecovery = 4,
};

// "Disconnected", "AwaitingConnect", ... as the state snapshot prints them.
std::string_view session_state_name(SessionState state);

struct Session {
    SlotTable table = SlotTable::Tab;  // which table of the Connection holds it
    std::uint64_t index = 0;           // position in that table, 0..3
    std::uint64_t tab = 0;             // "tab" of its events: index for tabs, the shown tab for a chat, 0 for a board user
    std::uint64_t generation = 0;      // fresh for every new session in the slot; tasks started for an older one do nothing

    std::string remote;                // remote callsign without SSID; empty when none
    std::uint8_t remote_ssid = 0;      // remote SSID, 0..15
    std::vector<std::string> via;      // digipeaters ("CALL-SSID") for every frame we send, in sending order
    std::string local_call;            // callsign an incoming session answers as; empty on tabs
    std::uint8_t local_ssid = 0;       // SSID belonging to local_call

    SessionState state = SessionState::Disconnected;  // link state
    std::uint8_t vs = 0;               // V(S): N(S) of the next new I-frame; changed by sending and REJ
    std::uint8_t vr = 0;               // V(R): N(S) expected of the next received I-frame
    bool outstanding = false;          // one I-frame sent and not yet acknowledged
    std::uint8_t outstanding_ns = 0;   // N(S) of that frame
    std::string outstanding_text;      // its payload as queued (before line-end conversion), for retransmission
    bool ack_pending = false;          // an in-sequence I-frame awaits the delayed (T2) acknowledgement
    std::uint8_t ack_nr = 0;           // N(R) that delayed acknowledgement will carry
    bool peer_busy = false;            // the peer's last RR/RNR was RNR
    bool reject_sent = false;          // a REJ went out for the current sequence gap
    bool incoming = false;             // opened by a remote station into an incoming slot
    bool quiet = false;                // board user: no session events to the operator
    bool direct_chat = false;          // incoming direct chat shown on a tab
    std::uint8_t retry_count = 0;      // polls sent in the current recovery (against N2)
    BoardInput board_input;            // received board text not yet ending in a line end
    std::deque<std::string> send_queue;  // payloads waiting to go out, one I-frame each
    std::optional<BoardSession> board_session;  // board conversation of a board user
    // A board user's answer waits on a save being written: what arrives
    // meanwhile is held here, unanswered, so no answer overtakes the save's.
    bool board_saving = false;
    std::uint64_t board_save_seq = 0;  // the save waited on; a stale answer is dropped
    std::string board_held;            // at most kBoardInputLimit bytes
    // A board user's send queue is full: what arrives is held (board_held)
    // until the queue has room again, so a user who takes no answers cannot
    // make the station's memory grow, and one who does gets every answer.
    bool board_paused = false;
    std::optional<std::chrono::steady_clock::time_point> last_activity;  // last frame handled from the peer (T3 base)
    std::optional<TaskHandle> t2_task;           // delayed acknowledgement
    std::optional<TaskHandle> t1_task;           // T1 retry
    std::optional<TaskHandle> connect_watch;     // repeats SABM until UA
    std::optional<TaskHandle> disconnect_watch;  // repeats DISC until UA or DM
    std::optional<TaskHandle> keepalive_task;    // keep-alive of an incoming session (tabs keep theirs in the Connection)
    std::uint64_t max_packet = kTabMaxPacket;    // largest information field for packed board replies

    SlotKey key() const { return SlotKey{table, index}; }
};

// Text waiting in one session's send queue is held to this many bytes: a
// peer that stops acknowledging must not make the station's memory grow
// with every line it sends. (A board user's queue may pass it by one
// answer: the board answers nothing more until it is below again.)
inline constexpr std::size_t kSendQueueLimit = 64 * 1024;

// Bytes of text waiting in the session's send queue.
std::size_t send_queue_bytes(const Session& session);

// A process-wide fresh generation number, never 0.
std::uint64_t next_session_generation();

// A tab session as a new Connection holds it.
Session make_tab_session(std::uint64_t index);

// Clears the link variables before a (re)connection and after a disconnect:
// sequence numbers, outstanding frame, pending ack, flags, board input, send
// queue; aborts the T1, T2 and watcher tasks. Identity, state, board session,
// keep-alive and the timer map are left alone.
void reset_session_link(Session& session);

// Aborts every task the session holds, its keep-alive included, and clears
// the handles: the incoming sessions of a link that is torn down.
void abort_session_tasks(Session& session);

// Releases everything the record owns. Task handles are dropped, not aborted:
// a task still running finds its slot changed and ends by itself.
void drop_session(Session& session);

// The (callsign, SSID) the session transmits from.
std::pair<std::string, std::uint8_t> session_source_call(const Session& session, const std::string& station_call,
                                                         std::uint8_t station_ssid);

// Records an I-frame the command layer has just written.
void note_iframe_sent(Session& session, std::string_view payload, std::uint8_t ns);

}  // namespace vyr
