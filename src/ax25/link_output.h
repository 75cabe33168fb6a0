#pragma once
// What the link is told with an input (SessionContext) and what it answers:
// one ordered list of outputs (SessionOutput), frames to send, events to
// raise, board work to carry out, requests that take effect once written.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "text/json.h"
#include "ax25/link_record.h"
#include "ax25/unproto_frame.h"

namespace vyr {

// Visits an output (or any variant) with one lambda per kind.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Spelled out for compilers without C++20's deduction for aggregates (clang 14).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A frame to put on the air and what the monitor shows once it is written:
// the decode of its bytes, or a row the sender composed.
struct LinkFrame {
    std::vector<std::uint8_t> bytes;
    std::optional<UnprotoFrame> echo;   // none: the monitor decodes the bytes
};

// RR or REJ response to the session's remote. An RR says how our receiver
// is when it is sent: RNR while the slot's session is busy by then (a board
// that took the frame it answers may have filled up meanwhile).
struct SendSupervisory {
    bool reject = false;                // REJ rather than RR
    SlotKey slot;                       // whose receiver the RR reports
    std::uint8_t remote_ssid = 0;
    std::uint8_t nr = 0;
    bool f = false;
    // Addressed as decided, also should the session be gone by then.
    std::string remote;
    std::vector<std::string> via;
    std::string local_call;
    std::uint8_t local_ssid = 0;
};
struct SendFrame {
    LinkFrame frame;                    // complete frame
};
struct Retransmit {
    SlotKey slot;                       // send the outstanding I-frame again, same N(S), V(R) as it is then
};
struct EmitEvent {
    std::string event;                  // raised where it stands in the list
    Json payload;
};
struct SendNext {
    SlotKey slot;                       // the next queued payload may go out (send_next), as the link stands then
};
struct ClearLinkWork {
    SlotKey slot;                       // the link was reset: drop the board input that waits on it
};
struct ReleaseSlot {
    SlotKey slot;                       // an incoming session gave up: its slot is freed
};

// Board work, carried out by the layer that owns the board, which hands
// its answer back in (board_answer) before the rest of the list runs.
struct BoardWelcome {
    SlotKey slot;                       // heard list, greeting and prompt for a new board user
};
struct FeedBoard {
    std::string text;                   // received text for the board interpreter
    SlotKey slot;
};
struct BoardDrained {
    SlotKey slot;                       // an acknowledgement made room: answers that waited may go on
};
struct BoardTncLost {
    SlotKey slot;                       // the TNC is gone: the board takes what it still holds, its answers dropped
};

// A frame that carries a request: it takes effect (request_written) only
// once the frame was written; a frame that cannot be written leaves the
// link as it was and its error is the request's answer.
struct ConnectWritten {
    std::string remote_as_given;
};
struct DisconnectWritten {};
struct LineWritten {
    std::string text;                   // the line as the operator sent it
    std::string first;                  // the payload of the frame
    std::vector<std::string> rest;      // what waits in the send queue
};
struct KeepalivePollWritten {};
using WrittenRequest = std::variant<ConnectWritten, DisconnectWritten, LineWritten, KeepalivePollWritten>;
struct RequestFrame {
    SlotKey slot;
    LinkFrame frame;
    WrittenRequest request;
};

// An operator's request the link refuses as it stands; the system message,
// when there is one, goes to the operator's page.
struct Refused {
    std::string error;
    std::optional<std::string> system_message;
};

using SessionAction = std::variant<SendSupervisory, SendFrame, Retransmit, EmitEvent, SendNext, ClearLinkWork,
                                   ReleaseSlot, BoardWelcome, FeedBoard, BoardDrained, BoardTncLost, RequestFrame,
                                   Refused>;

// What the runtime knows when it hands the link an input.
struct SessionContext {
    std::string local_call;             // the address this session answers as
    std::uint8_t local_ssid = 0;
    // Tab sessions: (remote, SSID) of every tab not "Disconnected", taken
    // before any session saw the frame. Empty for incoming slots.
    std::vector<std::pair<std::string, std::uint8_t>> address_list;
    bool board_available = false;       // incoming slot and the link's board store is loaded
    bool board_user = false;            // the session holds a board conversation: its text goes to the board
    LinkParams params;                  // the link's T1, T2, T3, N2
    bool link_up = true;                // the TNC is connected: T1 runs only then
    LinkTime now{};                     // the time of the input, read by the runtime from the link's clock
};

// What one input makes happen, in the order it must be observed: frames on
// the air, events on the stream, board work, slots freed. One received
// frame is offered to several sessions through one output: each session's
// events are raised before any frame of that input goes out
// (report_before_frames), as a session reports what the frame did to it
// before the station answers.
struct SessionOutput {
    bool dm_sent = false;               // at most one DM answers one received frame
    std::vector<SessionAction> actions;
    // Where the next reported event goes; none: at the end.
    std::optional<std::size_t> report_at;

    void report_before_frames() { report_at = actions.size(); }
};

}  // namespace vyr
