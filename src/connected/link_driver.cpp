/*
 * Drives the session timers from one sleeping coroutine per session. rearm finds a session's
 * earliest deadline and starts, keeps, replaces or stops its task; timer_task wakes, takes the
 * Connection's lock, runs what is due through run_due_timers, works out the next deadline and
 * sleeps again with the lock released. The session's timer_task and timer_task_due record which
 * task is current and what it sleeps toward.
 */
#include "connected/link_driver.h"

#include "ax25/session_machine.h"
#include "connected/session_actions.h"
#include "connected/session_link.h"

namespace vyr {

namespace asio = boost::asio;

namespace {

// Tells the session the time: whatever is due now happens, the keep-alive's
// poll as a request that takes effect only once it is written.
void run_due_timers(Connection& conn, const ConnectionRef& cell, Session& s, const AppHostPtr& host) {
    const auto ctx = link_context(conn, s);
    // Copied before the actions run, since those may drop the session and leave s dangling; the
    // lookup below finds it again or gives null.
    const SlotKey key = s.key();
    const auto generation = s.generation;
    SessionOutput out;
    expire_link_timers(s, ctx, out);
    execute_session_actions(out.actions, conn, cell, host, ctx.local_call, ctx.local_ssid);
    for (const auto& e : out.events) host->emit(e.name, e.payload);
    Session* current = session_at(conn, key, generation);
    if (!current || !keepalive_due(*current, ctx)) return;
    if (transmit(conn, *host, keepalive_poll_frame(*current, ctx))) keepalive_poll_sent(*current, ctx);
    rearm_timer_tasks(conn, cell, host);
}

// Clears the slot's handle when it is this task's own.
void forget_task(Session* s, const TaskToken& token) {
    // A task that has been replaced must not clear its successor's handle and due time.
    if (s && s->timer_task && token.owns(*s->timer_task)) {
        s->timer_task.reset();
        s->timer_task_due.reset();
    }
}

asio::awaitable<void> timer_task(TaskToken token, ConnectionRef cell, SlotKey key, std::uint64_t generation,
                                 AppHostPtr host) {
    for (;;) {
        LinkClock::Duration wait{};
        LinkClockPtr clock;
        {
            auto lock = cell->lock();
            // A replacement or a stop aborts this task under the lock, so a
            // task that woke just before it finds the flag here and does
            // nothing.
            if (token.is_aborted()) co_return;
            Connection& conn = cell->conn;
            Session* s = session_at(conn, key, generation);
            if (!s) co_return;
            run_due_timers(conn, cell, *s, host);
            // The rearm inside run_due_timers can abort this very task, for instance when the
            // session has no deadline left.
            if (token.is_aborted()) co_return;
            s = session_at(conn, key, generation);
            const auto next = s ? next_deadline(*s) : std::nullopt;
            if (!next) {
                forget_task(s, token);
                co_return;
            }
            s->timer_task_due = *next;
            clock = conn.clock;
            // A deadline that passed 200 ms ago gives a wait of zero, not a negative one.
            wait = std::max(*next - clock->now(), LinkClock::Duration::zero());
        }
        if (!co_await clock->sleep(token, wait)) co_return;
    }
}

void rearm(Connection& conn, const ConnectionRef& cell, Session& s, const AppHostPtr& host) {
    const auto next = next_deadline(s);
    if (!next) {
        abort_and_clear(s.timer_task);
        s.timer_task_due.reset();
        return;
    }
    // Both fields are tested, as a due time without a handle has no task behind it. With a task
    // set for 10 s, a next deadline of 15 s keeps it: it wakes at 10 and sleeps 5 more. A next
    // deadline of 4 s replaces it.
    if (s.timer_task && s.timer_task_due && *s.timer_task_due <= *next) return;
    abort_and_clear(s.timer_task);
    s.timer_task_due = *next;
    if (auto handle = spawn_link_task(conn, [cell, key = s.key(), generation = s.generation,
                                             host](TaskToken token) {
            return timer_task(token, cell, key, generation, host);
        });
        handle.valid())
        s.timer_task = std::move(handle);
}

}  // namespace

void rearm_timer_tasks(Connection& conn, const ConnectionRef& cell, const AppHostPtr& host) {
    for (auto& s : conn.sessions) rearm(conn, cell, s, host);
    for (auto& slot : conn.incoming_sessions)
        if (slot) rearm(conn, cell, *slot, host);
}

void ensure_incoming_keepalive(const ConnectionRef& cell, SlotKey key, const AppHostPtr& host) {
    auto lock = cell->lock();
    // Looked up without a generation, so whatever session holds the slot now is served.
    Session* s = session_at(cell->conn, key);
    if (!s) return;
    ensure_keepalive(*s, link_context(cell->conn, *s));
    rearm_timer_tasks(cell->conn, cell, host);
}

}  // namespace vyr
