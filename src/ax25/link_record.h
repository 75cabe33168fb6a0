#pragma once
// What the connected-mode state table reads and changes of one session: its
// place, its remote, and the AX.25 link variables. The station's session
// record (station/session_record.h) adds the tasks, the board conversation and the
// send queue around it; the state table never sees those.
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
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

    SlotKey key() const { return SlotKey{table, index}; }
};

// Clears the link variables before a (re)connection and after a disconnect:
// sequence numbers, outstanding frame, pending ack, flags. Identity and
// state are left alone.
void reset_link_variables(LinkRecord& link);

// Records an I-frame the command layer has just written.
void note_iframe_sent(LinkRecord& link, std::string_view payload, std::uint8_t ns);

}  // namespace vyr
