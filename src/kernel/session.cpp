/*
 * Builds, clears, cancels and empties Session records, and keeps the send-side sequence number.
 * Functions here take no lock and write to no link; they change the record they are given, under
 * the caller's lock. The generation counter is the one piece of state shared between sessions.
 * What survives is the main difference: a link reset keeps the identity and generation, a drop
 * keeps just the slot's position.
 */
#include "kernel/session.h"

#include <atomic>

namespace vyr {

std::string_view session_state_name(SessionState state) {
    switch (state) {
        case SessionState::Disconnected: return "Disconnected";
        case SessionState::AwaitingConnect: return "AwaitingConnect";
        case SessionState::Connected: return "Connected";
        case SessionState::AwaitingDisconnect: return "AwaitingDisconnect";
        case SessionState::TimerRecovery: return "TimerRecovery";
    }
    return "Disconnected";
}

std::size_t send_queue_bytes(const Session& session) {
    std::size_t total = 0;
    for (const auto& payload : session.send_queue) total += payload.size();
    return total;
}

std::uint64_t next_session_generation() {
    // Pre-increment hands out 1 first, so the generation 0 of an emptied record matches no number
    // issued here.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

Session make_tab_session(std::uint64_t index) {
    Session s;
    s.table = SlotTable::Tab;
    s.index = index;
    s.tab = index;
    s.generation = next_session_generation();
    s.max_packet = kTabMaxPacket;
    return s;
}

void reset_session_link(Session& s) {
    s.vs = 0;
    s.vr = 0;
    // outstanding_ns keeps its old value; note_iframe_sent sets it again with the next frame it
    // records.
    s.outstanding = false;
    s.outstanding_text.clear();
    s.ack_pending = false;
    s.last_activity.reset();
    s.board_input.clear();
    s.board_saving = false;
    s.board_held.clear();
    s.peer_busy = false;
    s.reject_sent = false;
    s.retry_count = 0;
    s.send_queue.clear();
    abort_and_clear(s.t1_task);
    abort_and_clear(s.connect_watch);
    abort_and_clear(s.disconnect_watch);
    abort_and_clear(s.t2_task);
}

void abort_session_tasks(Session& s) {
    abort_and_clear(s.t1_task);
    abort_and_clear(s.t2_task);
    abort_and_clear(s.connect_watch);
    abort_and_clear(s.disconnect_watch);
    abort_and_clear(s.keepalive_task);
}

void drop_session(Session& s) {
    // Replacing the record drops every handle without aborting its task.
    const auto table = s.table;
    // Saved before the assignment below, since a default record would claim to be tab 0.
    const auto index = s.index;
    s = Session{};
    s.table = table;
    s.index = index;
}

std::pair<std::string, std::uint8_t> session_source_call(const Session& s, const std::string& station_call,
                                                         std::uint8_t station_ssid) {
    // The peer must get its answers from the callsign it called, which may differ from the
    // station's own.
    if (s.incoming && !s.local_call.empty()) return {s.local_call, s.local_ssid};
    return {station_call, station_ssid};
}

void note_iframe_sent(Session& s, std::string_view payload, std::uint8_t ns) {
    // Sequence numbers run modulo 8: after a frame with V(S) 7 the next is 0.
    s.vs = static_cast<std::uint8_t>((s.vs + 1) % 8);
    // V(S) advances for every frame, but the retransmission copy stays with the oldest: if 3 and
    // then 4 go out unacknowledged, text and N(S) remain those of 3.
    if (s.outstanding) return;
    s.outstanding_text = std::string(payload);
    s.outstanding = true;
    s.outstanding_ns = ns;
}

}  // namespace vyr
