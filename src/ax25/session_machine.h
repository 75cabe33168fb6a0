#pragma once
// The connected-mode link layer for KISS links: one received frame against
// one session. Stop-and-wait (one I-frame in flight), modulo-8 numbering.
//
// The core is pure: it changes the session record and says what must happen
// next (frames to send, tasks to start or stop, board work) as actions, and
// which events to raise. It never writes to a socket, spawns a task or reads
// a file; the dispatcher raises the events at once and runs the actions
// afterwards under the same Connection lock.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "text/json.h"
#include "ax25/ax25.h"
#include "ax25/link_record.h"

namespace vyr {

// RR or REJ response to the session's remote. An RR says how our receiver
// is when it is sent: RNR while the slot's session is busy by then (a board
// that took the frame it answers may have filled up meanwhile).
struct SendSupervisory {
    bool reject = false;                // REJ rather than RR
    SlotKey slot;                       // whose receiver the RR reports
    std::uint8_t remote_ssid = 0;
    std::uint8_t nr = 0;
    bool f = false;
    std::string remote;
    std::vector<std::string> via;
};
struct SendFrame {
    std::vector<std::uint8_t> bytes;    // complete frame, reported to the monitor, then written
};
struct Retransmit {
    SlotKey slot;                       // send the outstanding I-frame again, same N(S)
};
struct StartKeepalive {
    SlotKey slot;                       // start a keep-alive task; the old handle is dropped, not aborted
};
struct CancelKeepalive {
    SlotKey slot;                       // abort the keep-alive task
};
struct StartConnectWatch {
    SlotKey slot;                       // start the SABM watcher; the old handle is dropped
};
struct RestartT1 {
    SlotKey slot;                       // T1 runs again from now (a retransmission went out)
};
struct StopT1 {
    SlotKey slot;                       // the frame in flight is acknowledged: T1 stops
};
struct RestartDelayedAck {
    SlotKey slot;                       // abort the pending T2 task, start a new one
};
struct StopDelayedAck {
    SlotKey slot;                       // abort the T2 task; the ack went out with an RR F
};
struct EmitEvent {
    std::string event;                  // raised when the actions run (the chat bell)
    Json payload;
};
struct BoardWelcome {
    SlotKey slot;                       // heard list, greeting and prompt for a new board user
};
struct FeedBoard {
    std::string text;                   // received text for the board interpreter
    SlotKey slot;
};
struct SendNext {
    SlotKey slot;                       // the next queued payload may go out
};
struct ClearLinkWork {
    SlotKey slot;                       // the link was reset: drop its queued text, board input and link tasks
};

using SessionAction = std::variant<SendSupervisory, SendFrame, Retransmit, StartKeepalive, CancelKeepalive,
                                   StartConnectWatch, RestartT1, StopT1, RestartDelayedAck, StopDelayedAck, EmitEvent,
                                   BoardWelcome, FeedBoard, SendNext, ClearLinkWork>;

struct SessionEvent {
    std::string name;
    Json payload;
};

// What the dispatcher knows for one received frame.
struct SessionContext {
    std::string local_call;             // the address this session answers as
    std::uint8_t local_ssid = 0;
    // Tab sessions: (remote, SSID) of every tab not "Disconnected", taken
    // before any session saw the frame. Empty for incoming slots.
    std::vector<std::pair<std::string, std::uint8_t>> address_list;
    bool board_available = false;       // incoming slot and the link's board store is loaded
    bool board_user = false;            // the session holds a board conversation: its text goes to the board
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

// Shared by every session one frame is offered to.
struct SessionOutput {
    bool dm_sent = false;               // at most one DM answers one received frame
    std::vector<SessionAction> actions;
    std::vector<SessionEvent> events;   // raised by the caller right after each session
};

void handle_session_frame(LinkRecord& session, const Ax25Frame& frame, const SessionContext& context,
                          SessionOutput& out);

// ":ring" or ":bell" in any letter case, blanks around it allowed.
bool is_bell_command(std::string_view text);

bool address_in_list(const std::pair<std::string, std::uint8_t>& address,
                     std::span<const std::pair<std::string, std::uint8_t>> list);

// Whether N(R) acknowledges something between the outstanding frame and V(S).
bool nr_is_valid(const LinkRecord& session, std::uint8_t nr);

// The display text of received connected-mode information: line ends as LF.
std::string received_display_text(std::span<const std::uint8_t> info);

// The control byte of an acknowledgement or poll of the session: RR, or RNR
// while its own receiver is busy.
std::uint8_t receiver_state_control(const LinkRecord& session, std::uint8_t nr, bool pf);

// The runtime can (busy) or can again (not busy) take the session's received
// information. While busy, I-frames are refused: V(R) stays, so the peer
// sends them again once we are ready, and each is answered RNR. Both changes
// are told at once on a live link: an RR response with F clear (RNR while
// busy) carrying the pending acknowledgement.
void set_own_receiver_busy(LinkRecord& session, bool busy, SessionOutput& out);

}  // namespace vyr
