#pragma once
// What the connected-mode link reads and changes of one session: its place,
// its remote, the AX.25 link variables, the payloads waiting to be sent and
// the deadlines of its timers. The station's session record
// (station/session_record.h) adds the runtime's timer task and the board
// conversation around it; the link never sees those.
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

inline constexpr std::size_t kSessionSlots = 4;  // tab sessions and incoming slots per link

enum class SlotTable : std::uint8_t { Tab = 0, Incoming = 1 };

// Where a session lives inside its Connection. Tasks and deferred actions
// carry this, never a reference to the session.
struct SlotKey {
    SlotTable table = SlotTable::Tab;
    std::uint64_t index = 0;
    auto operator<=>(const SlotKey&) const = default;
};

enum class SessionState : std::uint8_t {
    Disconnected = 0,
    AwaitingConnect = 1,
    Connected = 2,
    AwaitingDisconnect = 3,
    TimerRecovery = 4,
};

// "Disconnected", "AwaitingConnect", ... as the state snapshot prints them.
std::string_view session_state_name(SessionState state);

// AX.25 parameters of one link, fixed for its life. The defaults are the
// fixed set used for AGWPE links and when the settings cannot be read (not
// the settings' own defaults).
struct LinkParams {
    std::uint64_t t1_ms = 3000;        // T1: acknowledgement wait, and the base of the recovery back-off
    std::uint64_t t2_ms = 1000;        // T2: delay of an acknowledgement nobody asked for at once
    std::uint64_t t3_ms = 300000;      // T3: idle time before a keep-alive poll
    std::uint64_t ka_check_ms = 60000; // how often the idle time is looked at
    std::uint64_t max_packet = 250;    // largest board reply payload, bytes
    std::uint8_t n2_max = 10;          // N2: polls of one recovery, and SABMs of one connect
};

using LinkTime = std::chrono::steady_clock::time_point;

// Which request the watch repeats until the peer answers.
enum class WatchKind : std::uint8_t {
    Connect,     // SABM, while "AwaitingConnect"
    Disconnect,  // DISC, while "AwaitingDisconnect"
};

// When each of the session's timers runs out; none when it is not running.
// Only the link (ax25/session_machine.h) sets them; the runtime sleeps until
// the earliest (next_deadline) and then tells the link the time.
struct LinkDeadlines {
    std::optional<LinkTime> t1;         // the frame in flight, or the recovery poll, is due for its answer
    std::optional<LinkTime> t2;         // the delayed acknowledgement goes out
    std::optional<LinkTime> keepalive;  // the next look at the idle time (T3)
    std::optional<LinkTime> watch;      // the next SABM/DISC repeat, or the give-up
    WatchKind watch_kind = WatchKind::Connect;
    std::uint64_t watch_attempt = 0;    // waits of the current watch so far, counting the one running
};

struct LinkRecord {
    SlotTable table = SlotTable::Tab;  // which table of the Connection holds it
    std::uint64_t index = 0;           // position in that table, 0..3
    std::uint64_t tab = 0;             // "tab" of its events: index for tabs, the shown tab for a chat, 0 for a board user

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
    bool own_busy = false;             // our receiver is busy: I-frames are refused and answered RNR (set_own_receiver_busy)
    bool reject_sent = false;          // a REJ went out for the current sequence gap
    bool incoming = false;             // opened by a remote station into an incoming slot
    bool quiet = false;                // board user: no session events to the operator
    bool direct_chat = false;          // incoming direct chat shown on a tab
    std::uint8_t retry_count = 0;      // polls sent in the current recovery (against N2)
    std::optional<std::chrono::steady_clock::time_point> last_activity;  // last frame handled from the peer (T3 base)
    std::deque<std::string> send_queue;  // payloads waiting to go out, one I-frame each
    LinkDeadlines deadlines;           // the session's timers

    SlotKey key() const { return SlotKey{table, index}; }
};

// Text waiting in one session's send queue is held to this many bytes: a
// peer that stops acknowledging must not make the station's memory grow
// with every line it sends. (A board user's queue may pass it by one
// answer: the board answers nothing more until it is below again.)
inline constexpr std::size_t kSendQueueLimit = 64 * 1024;

// Bytes of text waiting in the session's send queue.
std::size_t send_queue_bytes(const LinkRecord& link);

// Clears the link variables before a (re)connection and after a disconnect:
// sequence numbers, outstanding frame, pending ack, flags, the send queue,
// and stops T1, T2 and the watch. Identity, state and the keep-alive are
// left alone.
void reset_link_variables(LinkRecord& link);

// Records an I-frame that has just been written.
void note_iframe_sent(LinkRecord& link, std::string_view payload, std::uint8_t ns);

// Stops every timer, the keep-alive included.
void stop_link_timers(LinkRecord& link);

// The earliest running deadline; none when no timer runs.
std::optional<LinkTime> next_deadline(const LinkRecord& link);

}  // namespace vyr
