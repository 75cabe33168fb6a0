/*
 * Keeps the bookkeeping of one session's link record: clearing it, noting sent I-frames, measuring
 * the queue and finding the next timer. These functions only change or read the record; sending is
 * left to their callers.
 */
#include "ax25/link_record.h"

#include "ax25/control.h"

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

// `outstanding_ns` and `ack_nr` keep old values, which mean nothing once their flags are cleared.
void reset_link_variables(LinkRecord& s) {
    s.vs = 0;
    s.vr = 0;
    s.outstanding = false;
    s.outstanding_text.clear();
    s.ack_pending = false;
    s.last_activity.reset();
    s.peer_busy = false;
    s.own_busy = false;
    s.reject_sent = false;
    s.retry_count = 0;
    s.send_queue.clear();
    s.deadlines.t1.reset();
    s.deadlines.t2.reset();
    s.deadlines.watch.reset();
}

std::size_t send_queue_bytes(const LinkRecord& s) {
    std::size_t total = 0;
    for (const auto& payload : s.send_queue) total += payload.size();
    return total;
}

void note_iframe_sent(LinkRecord& s, std::string_view payload, std::uint8_t ns) {
    s.vs = next_seq(s.vs);
    // An unacknowledged frame stays the one to retransmit; V(S) has still advanced, from 7 back to
    // 0.
    if (s.outstanding) return;
    s.outstanding_text = std::string(payload);
    s.outstanding = true;
    s.outstanding_ns = ns;
}

}  // namespace vyr

namespace vyr {

// Unlike reset_link_variables, this also resets the watch's kind and attempt count.
void stop_link_timers(LinkRecord& s) { s.deadlines = LinkDeadlines{}; }

// Gives only the time, not which timer it belongs to; it may already have passed.
std::optional<LinkTime> next_deadline(const LinkRecord& s) {
    std::optional<LinkTime> next;
    for (const auto* d : {&s.deadlines.t1, &s.deadlines.t2, &s.deadlines.keepalive, &s.deadlines.watch})
        if (*d && (!next || **d < *next)) next = **d;
    return next;
}

}  // namespace vyr
