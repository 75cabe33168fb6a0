#include "connected/session_timers.h"

#include <algorithm>
#include <chrono>

#include "ax25/ax25.h"
#include "ax25/session_machine.h"
#include "connected/session_link.h"

namespace vyr {

namespace asio = boost::asio;
using std::chrono::milliseconds;

namespace {

TimerKey t1_key(SlotKey key) { return TimerKey{key, TimerKind::T1}; }

// RR (RNR while our receiver is busy) with F clear, acknowledging up to `nr`.
bool send_rr_response(Connection& conn, Session& s, std::uint8_t nr, const AppHost& host) {
    const auto [call, ssid] = local_address(conn, s);
    const auto frame =
        build_frame(s.remote, s.remote_ssid, call, ssid, receiver_state_control(s, nr, false), {}, s.via, false);
    return write_and_echo(conn, host, frame);
}

// The retry limit is reached: DM to the peer, the session closed, an
// incoming slot freed.
void give_up(Connection& conn, Session& s, const AppHost& host) {
    const auto [call, ssid] = local_address(conn, s);
    const auto dm = build_frame(s.remote, s.remote_ssid, call, ssid, ctl_dm_final, {}, s.via, false);
    write_and_echo(conn, host, dm);
    s.state = SessionState::Disconnected;
    s.outstanding = false;
    const bool quiet = s.quiet;
    const auto tab = s.tab;
    if (s.table == SlotTable::Incoming) {
        if (s.keepalive_task) s.keepalive_task->abort();
        const auto index = s.index;
        drop_session(s);
        conn.incoming_sessions[index].reset();
    }
    if (!quiet)
        host.emit("session-disconnected", Json{{"tab", tab}, {"reason", "Retry limit exceeded (T1 recovery)"}});
}

void emit_retry(const AppHost& host, const Session& s, std::uint8_t n2, std::uint64_t t1_ms) {
    if (s.quiet) return;
    host.emit("session-retry", Json{{"tab", s.tab},
                                    {"retry", s.retry_count},
                                    {"max", n2},
                                    {"text", s.outstanding ? s.outstanding_text : std::string()},
                                    {"t1_ms", t1_ms}});
}

// Called under the link's lock in the same step that decides the T1 task
// stops, so a start_t1 right after it always finds the handle cleared and
// starts a new task: a frame sent then never lacks its retransmission timer.
void end_t1(Connection& conn, SlotKey key, const TaskToken& token) {
    Session* current = session_at(conn, key);
    if (current && current->t1_task && token.owns(*current->t1_task)) current->t1_task.reset();
    // The entry stays when the slot's session (a newer one) runs a T1 task of its own.
    if (!current || !current->t1_task) conn.timers.erase(t1_key(key));
}

asio::awaitable<void> t1_timer_task(TaskToken token, ConnectionRef cell, SlotKey key, std::uint64_t generation,
                                    AppHostPtr host) {
    for (;;) {
        LinkClock::Duration wait{};
        LinkClockPtr clock;
        {
            auto lock = cell->lock();
            if (token.is_aborted()) co_return;
            const auto next = t1_next_wait(cell->conn, key, generation, token);
            if (!next) co_return;
            wait = *next;
            clock = cell->conn.clock;
        }
        if (!co_await clock->sleep(token, wait)) co_return;
        auto lock = cell->lock();
        // A restart or a stop aborts this task under the lock, so a task
        // that woke just before it finds the flag here and does nothing.
        if (token.is_aborted()) co_return;
        if (!t1_expired(cell->conn, key, generation, token, *host)) co_return;
    }
}

// Drops the keep-alive handle of the slot when it is this task's own.
void clear_keepalive_handle(Connection& conn, SlotKey key, const TaskToken& token) {
    auto* held = keepalive_handle(conn, key);
    if (held && *held && token.owns(**held)) held->reset();
}

asio::awaitable<void> keepalive_task(TaskToken token, ConnectionRef cell, SlotKey key, std::uint64_t generation,
                                     AppHostPtr host) {
    std::uint64_t t3_ms = 0;
    std::uint64_t check_ms = 0;
    LinkClockPtr clock;
    {
        auto lock = cell->lock();
        if (token.is_aborted()) co_return;
        t3_ms = cell->conn.t3_ms;
        check_ms = cell->conn.ka_check_ms;
        clock = cell->conn.clock;
    }
    for (;;) {
        if (!co_await clock->sleep(token, milliseconds(check_ms))) co_return;
        auto lock = cell->lock();
        if (token.is_aborted()) co_return;
        Connection& conn = cell->conn;
        // Whatever this step decides, the task ends with it unless it
        // continues, and then its handle goes in the same locked step.
        const auto forget = [&] { clear_keepalive_handle(conn, key, token); };
        Session* s = session_at(conn, key, generation);
        if (!s || s->state != SessionState::Connected) {
            forget();
            co_return;
        }
        if (s->last_activity) {
            const auto now = clock->now();
            const auto idle = now > *s->last_activity
                                  ? std::chrono::duration_cast<milliseconds>(now - *s->last_activity).count()
                                  : 0;
            if (static_cast<std::uint64_t>(idle) < t3_ms) continue;
        }
        s->retry_count = 0;
        forget();
        if (send_rr_poll(conn, key, *host)) {
            s->state = SessionState::TimerRecovery;
            start_t1(conn, cell, key, host);
        }
        co_return;
    }
}

asio::awaitable<void> delayed_ack_task(TaskToken token, ConnectionRef cell, SlotKey key, std::uint64_t generation,
                                       AppHostPtr host) {
    std::uint64_t t2_ms = 0;
    LinkClockPtr clock;
    {
        auto lock = cell->lock();
        if (token.is_aborted()) co_return;
        t2_ms = cell->conn.t2_ms;
        clock = cell->conn.clock;
    }
    if (!co_await clock->sleep(token, milliseconds(t2_ms))) co_return;
    auto lock = cell->lock();
    if (token.is_aborted()) co_return;
    Session* s = session_at(cell->conn, key, generation);
    if (!s || !s->ack_pending) co_return;
    s->ack_pending = false;
    send_rr_response(cell->conn, *s, s->ack_nr, *host);
}

std::uint64_t generation_in(Connection& conn, SlotKey key) {
    const Session* s = session_at(conn, key);
    return s ? s->generation : 0;
}

// How long T1 runs from now for what the session has in flight: T1 for a
// frame awaiting its acknowledgement, the growing recovery wait for a poll
// awaiting its answer; none when nothing needs timing.
std::optional<milliseconds> t1_period(const Connection& conn, const Session* s) {
    if (!conn.connected || !s) return std::nullopt;
    if (s->state == SessionState::Connected && s->outstanding) return milliseconds(conn.t1_ms);
    if (s->state == SessionState::TimerRecovery)
        return milliseconds(std::max<std::uint64_t>(conn.t1_ms / 2, 1) * (2 * s->retry_count + 2));
    return std::nullopt;
}

// Sets T1's deadline one period from now; false when nothing needs timing.
bool arm_deadline(Connection& conn, SlotKey key, const Session* s) {
    const auto period = t1_period(conn, s);
    if (!period) return false;
    conn.timers[t1_key(key)] = conn.clock->now() + *period;
    return true;
}

}  // namespace

std::optional<LinkClock::Duration> t1_next_wait(Connection& conn, SlotKey key, std::uint64_t generation,
                                                const TaskToken& token) {
    Session* s = session_at(conn, key, generation);
    if (!t1_period(conn, s)) {
        end_t1(conn, key, token);
        return std::nullopt;
    }
    auto entry = conn.timers.find(t1_key(key));
    if (entry == conn.timers.end()) {
        arm_deadline(conn, key, s);
        entry = conn.timers.find(t1_key(key));
    }
    return std::max(entry->second - conn.clock->now(), LinkClock::Duration::zero());
}

bool t1_expired(Connection& conn, SlotKey key, std::uint64_t generation, const TaskToken& token,
                const AppHost& host) {
    const auto n2 = conn.n2_max;
    Session* s = session_at(conn, key, generation);
    // The deadline is the one source of when T1 runs out: a wake before it
    // (a clock that woke early) only waits again for the rest.
    if (const auto entry = conn.timers.find(t1_key(key));
        s && entry != conn.timers.end() && conn.clock->now() < entry->second)
        return true;
    if (s && s->state == SessionState::Connected && s->outstanding) {
        s->retry_count = 1;
        send_rr_poll(conn, key, host);
        s->state = SessionState::TimerRecovery;
        emit_retry(host, *s, n2, conn.t1_ms);
        arm_deadline(conn, key, s);  // the recovery wait runs from the poll
        return true;
    }
    if (s && s->state == SessionState::TimerRecovery && s->retry_count < n2) {
        ++s->retry_count;
        send_rr_poll(conn, key, host);
        emit_retry(host, *s, n2, conn.t1_ms);
        arm_deadline(conn, key, s);
        return true;
    }
    if (s && s->state == SessionState::TimerRecovery) give_up(conn, *s, host);
    end_t1(conn, key, token);
    return false;
}

void start_t1(Connection& conn, const ConnectionRef& cell, SlotKey key, const AppHostPtr& host) {
    Session* s = session_at(conn, key);
    if (!s) return;
    // T1 runs from the latest transmission: the task timing an earlier one
    // is aborted here, under the lock, so it can no longer act.
    abort_and_clear(s->t1_task);
    if (!arm_deadline(conn, key, s)) {
        conn.timers.erase(t1_key(key));
        return;
    }
    if (auto handle = spawn_t1_task(conn, cell, key, host); handle.valid()) s->t1_task = std::move(handle);
}

void stop_t1(Connection& conn, SlotKey key) {
    if (Session* s = session_at(conn, key)) abort_and_clear(s->t1_task);
    conn.timers.erase(t1_key(key));
}

TaskHandle spawn_t1_task(Connection& conn, const ConnectionRef& cell, SlotKey key, AppHostPtr host) {
    const auto generation = generation_in(conn, key);
    return spawn_link_task(conn, [cell, key, generation, host = std::move(host)](TaskToken token) {
        return t1_timer_task(token, cell, key, generation, host);
    });
}

bool send_rr_poll(Connection& conn, SlotKey key, const AppHost& host) {
    Session* s = session_at(conn, key);
    if (!s) return false;
    const auto [call, ssid] = local_address(conn, *s);
    const auto frame =
        build_frame(s->remote, s->remote_ssid, call, ssid, receiver_state_control(*s, s->vr, true), {}, s->via, true);
    return write_and_echo(conn, host, frame);
}

TaskHandle spawn_keepalive_task(Connection& conn, const ConnectionRef& cell, SlotKey key, AppHostPtr host) {
    const auto generation = generation_in(conn, key);
    return spawn_link_task(conn, [cell, key, generation, host = std::move(host)](TaskToken token) {
        return keepalive_task(token, cell, key, generation, host);
    });
}

void ensure_incoming_keepalive(const ConnectionRef& cell, SlotKey key, const AppHostPtr& host) {
    auto lock = cell->lock();
    Session* s = session_at(cell->conn, key);
    if (!s || s->state != SessionState::Connected || s->keepalive_task) return;
    if (auto handle = spawn_keepalive_task(cell->conn, cell, key, host); handle.valid())
        s->keepalive_task = std::move(handle);
}

TaskHandle spawn_delayed_ack_task(Connection& conn, const ConnectionRef& cell, SlotKey key, AppHostPtr host) {
    const auto generation = generation_in(conn, key);
    return spawn_link_task(conn, [cell, key, generation, host = std::move(host)](TaskToken token) {
        return delayed_ack_task(token, cell, key, generation, host);
    });
}

}  // namespace vyr
