// The link's timers: their deadlines are set by its transitions and run out
// here, when the runtime tells the link the time.
#include <algorithm>

#include "ax25/control.h"
#include "ax25/link_steps.h"
#include "ax25/session_machine.h"

namespace vyr {

using std::chrono::milliseconds;

std::chrono::milliseconds recovery_wait(std::uint64_t t1_ms, std::uint64_t k) {
    return milliseconds(std::max<std::uint64_t>(t1_ms / 2, 1) * 2 * k);
}

std::chrono::milliseconds watch_wait(std::uint64_t t1_ms, std::uint64_t k) {
    return k <= 1 ? milliseconds(t1_ms) : recovery_wait(t1_ms, k);
}

namespace {

bool due(const std::optional<LinkTime>& deadline, LinkTime now) { return deadline && *deadline <= now; }

// How long T1 runs from now, or none when nothing needs timing.
std::optional<milliseconds> t1_period(const LinkRecord& s, const SessionContext& ctx) {
    if (!ctx.link_up) return std::nullopt;
    if (s.state == SessionState::Connected && s.outstanding) return milliseconds(ctx.params.t1_ms);
    if (s.state == SessionState::TimerRecovery) return recovery_wait(ctx.params.t1_ms, s.retry_count + 1u);
    return std::nullopt;
}

void poll_peer(LinkRecord& s, const SessionContext& ctx, SessionOutput& out) {
    out.actions.push_back(SendFrame{keepalive_poll_frame(s, ctx)});
}

void emit_retry(const LinkRecord& s, const SessionContext& ctx, SessionOutput& out) {
    report(s, out, events::session_retry,
           Json{{"tab", s.tab},
                {"retry", s.retry_count},
                {"max", ctx.params.n2_max},
                {"text", s.outstanding ? s.outstanding_text : std::string()},
                {"t1_ms", ctx.params.t1_ms}});
}

// T2 ran out: the acknowledgement still pending goes out (whatever the
// state: a link closed by the peer's DM still owes it).
void expire_t2(LinkRecord& s, const SessionContext& ctx, SessionOutput& out) {
    s.deadlines.t2.reset();
    if (!s.ack_pending) return;
    s.ack_pending = false;
    out.actions.push_back(SendFrame{frame_to_remote(s, ctx, receiver_state_control(s, s.ack_nr, false), false)});
}

// T1 ran out: the first poll of a recovery, the next one, or the give-up.
void expire_t1(LinkRecord& s, const SessionContext& ctx, SessionOutput& out) {
    s.deadlines.t1.reset();
    if (s.state == SessionState::Connected && s.outstanding) {
        s.retry_count = 1;
        poll_peer(s, ctx, out);
        s.state = SessionState::TimerRecovery;
        emit_retry(s, ctx, out);
        arm_t1(s, ctx);  // the recovery wait runs from the poll
    } else if (s.state == SessionState::TimerRecovery && s.retry_count < ctx.params.n2_max) {
        ++s.retry_count;
        poll_peer(s, ctx, out);
        emit_retry(s, ctx, out);
        arm_t1(s, ctx);
    } else if (s.state == SessionState::TimerRecovery) {
        out.actions.push_back(SendFrame{frame_to_remote(s, ctx, ctl_dm_final, false)});
        enter_disconnected(s, out, "Retry limit exceeded (T1 recovery)", {.release_slot = true});
    }
}

// The watch ran out: the SABM or DISC again, or the give-up.
void expire_watch(LinkRecord& s, const SessionContext& ctx, SessionOutput& out) {
    const bool connect = s.deadlines.watch_kind == WatchKind::Connect;
    const auto awaited = connect ? SessionState::AwaitingConnect : SessionState::AwaitingDisconnect;
    const auto k = s.deadlines.watch_attempt;
    s.deadlines.watch.reset();
    if (s.state != awaited) return;
    // Deliberate: a connect gives up one interval after its last SABM, so a
    // UA answering that SABM still completes the link. A disconnect sends
    // its DISC once more and gives up at once.
    const std::uint64_t limit = connect ? std::max<std::uint64_t>(ctx.params.n2_max, 1) : 1;
    if (k <= limit)
        out.actions.push_back(SendFrame{frame_to_remote(s, ctx, connect ? ctl_sabm_poll : ctl_disc_poll, true)});
    if (connect && k <= limit) {
        s.deadlines.watch_attempt = k + 1;
        s.deadlines.watch = ctx.now + watch_wait(ctx.params.t1_ms, k + 1);
        return;
    }
    enter_disconnected(s, out, connect ? "Connect timeout (no UA response)" : "Disconnect timeout (no UA response)",
                       {.keepalive_ends_itself = true});
}

}  // namespace

void arm_t1(LinkRecord& s, const SessionContext& ctx) {
    const auto period = t1_period(s, ctx);
    if (period) s.deadlines.t1 = ctx.now + *period;
    else s.deadlines.t1.reset();
}

void start_keepalive(LinkRecord& s, const SessionContext& ctx) {
    s.deadlines.keepalive = ctx.now + milliseconds(ctx.params.ka_check_ms);
}

void start_watch(LinkRecord& s, WatchKind kind, const SessionContext& ctx) {
    s.deadlines.watch_kind = kind;
    s.deadlines.watch_attempt = 1;
    s.deadlines.watch = ctx.now + watch_wait(ctx.params.t1_ms, 1);
}

void expire_link_timers(LinkRecord& s, const SessionContext& ctx, SessionOutput& out) {
    if (due(s.deadlines.t2, ctx.now)) expire_t2(s, ctx, out);
    if (due(s.deadlines.t1, ctx.now)) expire_t1(s, ctx, out);
    if (due(s.deadlines.watch, ctx.now)) expire_watch(s, ctx, out);
}

void link_time(LinkRecord& s, const SessionContext& ctx, SessionOutput& out) {
    expire_link_timers(s, ctx, out);
    if (keepalive_due(s, ctx)) out.actions.push_back(RequestFrame{s.key(), keepalive_poll_frame(s, ctx), KeepalivePollWritten{}});
}

bool keepalive_due(LinkRecord& s, const SessionContext& ctx) {
    if (!due(s.deadlines.keepalive, ctx.now)) return false;
    if (s.state != SessionState::Connected) {
        s.deadlines.keepalive.reset();
        return false;
    }
    if (s.last_activity) {
        const auto idle = ctx.now > *s.last_activity
                              ? std::chrono::duration_cast<milliseconds>(ctx.now - *s.last_activity).count()
                              : 0;
        if (static_cast<std::uint64_t>(idle) < ctx.params.t3_ms) {
            start_keepalive(s, ctx);
            return false;
        }
    }
    // Deliberate: frames we send are not activity, so a session that only
    // sends is still polled after T3.
    s.retry_count = 0;
    s.deadlines.keepalive.reset();
    return true;
}

LinkFrame keepalive_poll_frame(const LinkRecord& s, const SessionContext& ctx) {
    return frame_to_remote(s, ctx, receiver_state_control(s, s.vr, true), true);
}

void keepalive_poll_sent(LinkRecord& s, const SessionContext& ctx) {
    s.state = SessionState::TimerRecovery;
    arm_t1(s, ctx);
}

void ensure_keepalive(LinkRecord& s, const SessionContext& ctx) {
    if (s.state == SessionState::Connected && !s.deadlines.keepalive) start_keepalive(s, ctx);
}

}  // namespace vyr
