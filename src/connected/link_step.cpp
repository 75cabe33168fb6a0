/*
 * Carries one event through a connection's sessions under its lock: a received frame, the passing
 * of time, an operator request, a board's answer or a lost TNC. A LinkStep takes the lock when
 * built; its entry methods let the sessions fill a SessionOutput and queue it with add(), and
 * drain() or finish() then carries the queue out and rearms the timers. An entry method alone
 * sends nothing, so a drain has to follow. dispatch_to_sessions does this for frames and
 * timer_task for deadlines.
 */
#include "connected/link_step.h"

#include <algorithm>
#include <cctype>

#include "ax25/control.h"
#include "connected/session_link.h"
#include "text/event_names.h"

namespace vyr {

namespace asio = boost::asio;

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has; the
    // casts keep negative values, undefined for tolower, away from it.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A session linked through digipeaters takes its peer's frames only as they
// come back through its first digipeater; a UA is taken however it arrives.
bool tab_takes_frame(const Session& s, const Ax25Frame& f) {
    // Frames from other stations, and those for a tab without digipeaters, pass unfiltered.
    if (f.source != s.remote || f.source_ssid != s.remote_ssid || s.via.empty()) return true;
    if (decode_control(f.control).is(Unnumbered::UA)) return true;
    return heard_through_first_digi(f, s.via.front());
}

}  // namespace

bool heard_through_first_digi(const Ax25Frame& frame, const std::string& first_via) {
    // "WIDE1-1" is compared as "WIDE1"; without a '-' find gives npos and the whole entry is kept.
    // A match may stand anywhere in the frame's path, provided it is marked repeated.
    const std::string_view call = std::string_view(first_via).substr(0, first_via.find('-'));
    return std::any_of(frame.via.begin(), frame.via.end(), [&](const Ax25Address& d) {
        return d.repeated && equal_ignoring_ascii_case(d.callsign, call);
    });
}

// The abort flag has to be read with the lock held. Members initialise in declaration order, so
// the class must declare lock_ before aborted_, whatever the order written here.
LinkStep::LinkStep(const ConnectionRef& cell, AppHostPtr host, const TaskToken& token)
    : cell_(cell), host_(std::move(host)), lock_(cell->lock()), aborted_(token.is_aborted()) {}

SessionContext LinkStep::link_context(std::pair<std::string, std::uint8_t> local) const {
    const Connection& conn = cell_->conn;
    SessionContext ctx;
    std::tie(ctx.local_call, ctx.local_ssid) = std::move(local);
    ctx.params = conn.params;
    ctx.link_up = conn.connected;
    ctx.now = conn.clock->now();
    return ctx;
}

SessionContext LinkStep::context_of(const Session& s) const {
    SessionContext ctx = link_context(local_address(cell_->conn, s));
    ctx.board_user = s.board_user.has_value();
    return ctx;
}

LinkRecord* LinkStep::session(SlotKey key) { return session_at(cell_->conn, key); }

SessionContext LinkStep::context(const LinkRecord& session) {
    // Every record the drain asks about is one this step found (session()).
    return context_of(static_cast<const Session&>(session));
}

void LinkStep::add(SessionOutput& out) {
    // Tested before drain_.add, which gets out by mutable reference. The flag stays set across
    // several adds until drain() has emptied the queue.
    ran_ = ran_ || !out.actions.empty();
    drain_.add(out);
}

void LinkStep::received(const Ax25Frame& frame, DispatchTarget target) {
    Connection& conn = cell_->conn;
    SessionOutput out;
    if (target.kind == DispatchTarget::Kind::AllTabs) {
        // Only a frame to the station moves an idle tab: on a busy channel
        // most frames are for others while no tab is linked, and need no
        // pass through the table.
        if ((frame.dest != conn.callsign || frame.dest_ssid != conn.ssid) &&
            std::all_of(conn.sessions.begin(), conn.sessions.end(),
                        [](const Session& s) { return s.state == SessionState::Disconnected; }))
            return;
        // One context for every tab: they all answer as the station.
        SessionContext ctx = link_context({conn.callsign, conn.ssid});
        // Built ahead of the loop below, so each tab sees the links as they stood before the
        // frame, even if an earlier tab changes state on it.
        for (const auto& s : conn.sessions)
            if (s.state != SessionState::Disconnected) ctx.address_list.emplace_back(s.remote, s.remote_ssid);
        for (auto& s : conn.sessions) {
            if (!tab_takes_frame(s, frame)) continue;
            // The context is shared, so this is set anew for each tab; otherwise the previous
            // tab's value would carry over.
            ctx.board_user = s.board_user.has_value();
            handle_session_frame(s, frame, ctx, out);
        }
    } else {
        Session* s = session_at(conn, SlotKey{SlotTable::Incoming, target.index});
        if (!s) return;
        SessionContext ctx = context_of(*s);
        ctx.board_available = static_cast<bool>(conn.board.store);
        handle_session_frame(*s, frame, ctx, out);
    }
    add(out);
}

void LinkStep::time(Session& s) {
    SessionOutput out;
    link_time(s, context_of(s), out);
    add(out);
}

void LinkStep::request(Session& s, const OperatorRequest& request) {
    SessionOutput out;
    operator_request(s, request, context_of(s), out);
    add(out);
}

void LinkStep::board_answer(SlotKey key, const BoardAnswer& answer) {
    Session* s = session_at(cell_->conn, key);
    // With the slot empty by now, the answer is dropped.
    if (!s) return;
    SessionOutput out;
    // The qualifier reaches the free function, which the method of the same name hides.
    vyr::board_answer(*s, answer, context_of(*s), out);
    add(out);
}

void LinkStep::tnc_lost() {
    Connection& conn = cell_->conn;
    SessionOutput out;
    for (auto& s : conn.sessions) vyr::tnc_lost(s, context_of(s), out);
    for (auto& slot : conn.incoming_sessions)
        if (slot) vyr::tnc_lost(*slot, context_of(*slot), out);
    add(out);
}

void LinkStep::send(LinkFrame frame) {
    SessionOutput out;
    out.actions.push_back(SendFrame{std::move(frame)});
    add(out);
}

std::optional<BoardTask> LinkStep::carry_out(LinkOutput& output) {
    Connection& conn = cell_->conn;
    using Task = std::optional<BoardTask>;
    // The typed handlers act at once and return nullopt. The generic last one takes the remaining
    // alternatives, the board tasks, and returns them for drain() to hand on; a new output kind
    // without a handler lands there and compiles only if it converts to a BoardTask.
    return std::visit(Overloaded{
                          [&](const SendFrame& a) -> Task {
                              const auto written = transmit(conn, *host_, a.frame);
                              // The queue is told how the write went, nullopt for success or else
                              // the error, before the next output is taken.
                              drain_.written(*this, written ? std::nullopt : std::optional(written.error()));
                              return std::nullopt;
                          },
                          [&](const EmitEvent& a) -> Task {
                              host_->emit(a.event, a.payload);
                              return std::nullopt;
                          },
                          [&](const ClearLinkWork& a) -> Task {
                              if (Session* s = session_at(conn, a.slot)) clear_link_work(*s);
                              return std::nullopt;
                          },
                          [&](const ReleaseSlot& a) -> Task {
                              Session* s = session_at(conn, a.slot);
                              // Tabs keep their slots; the test also guards the index below, which
                              // applies to incoming_sessions.
                              if (!s || a.slot.table != SlotTable::Incoming) return std::nullopt;
                              // Has to come before the reset, which destroys the session.
                              drop_session(*s);
                              conn.incoming_sessions[a.slot.index].reset();
                              return std::nullopt;
                          },
                          [&](const Refused& a) -> Task {
                              if (a.system_message)
                                  host_->emit(events::system_message, Json{{"text", *a.system_message}});
                              // A later refusal in the same step overwrites an earlier one.
                              error_ = a.error;
                              return std::nullopt;
                          },
                          [&](const auto& board_work) -> Task { return board_work; },
                      },
                      output);
}

std::optional<BoardTask> LinkStep::drain() {
    // Stops at a board task with the rest still queued. ran_ then stays set and no timer is
    // rearmed yet, so the caller must drain again until it gets nullopt.
    while (auto output = drain_.next(*this))
        if (auto task = carry_out(*output)) return task;
    if (ran_) rearm_timer_tasks(cell_->conn, cell_, host_);
    ran_ = false;
    return std::nullopt;
}

void LinkStep::finish() {
    // One drain() may stop at a board task with outputs still queued, hence the loop; the tasks
    // themselves are not carried out here.
    while (drain()) {
    }
}

void dispatch_to_sessions(DispatchTarget target, const Ax25Frame& frame, const ConnectionRef& cell,
                          const AppHostPtr& host, const TaskToken& token) {
    LinkStep step(cell, host, token);
    if (step.aborted()) return;
    step.received(frame, target);
    step.finish();
}

// ---- The timer tasks ----------------------------------------------------------

namespace {

// Clears the slot's handle when it is this task's own.
void forget_task(Session* s, const TaskToken& token) {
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
            // A replacement or a stop aborts this task under the lock, so a
            // task that woke just before it finds the flag here and does
            // nothing.
            LinkStep step(cell, host, token);
            if (step.aborted()) co_return;
            Connection& conn = step.conn();
            Session* s = session_at(conn, key, generation);
            if (!s) co_return;
            step.time(*s);
            step.finish();
            // finish() can rearm and so abort this task. step.aborted() keeps the value read at
            // construction, so the token is asked again.
            if (token.is_aborted()) co_return;
            // finish() may have released the slot, which would leave the earlier pointer dangling.
            s = session_at(conn, key, generation);
            const auto next = s ? next_deadline(*s) : std::nullopt;
            if (!next) {
                forget_task(s, token);
                co_return;
            }
            s->timer_task_due = *next;
            clock = conn.clock;
            wait = std::max(*next - clock->now(), LinkClock::Duration::zero());
        }
        // The step's scope has ended, so the lock is free while the task sleeps.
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
    // With a task set for 8 s, a deadline moved to 12 s leaves it alone, as it wakes at 8 and
    // sleeps on; one moved to 3 s needs a new task.
    if (s.timer_task && s.timer_task_due && *s.timer_task_due <= *next) return;
    abort_and_clear(s.timer_task);
    s.timer_task_due = *next;
    // Key and generation are captured, not a reference to s, because the slot may be empty or hold
    // another session when the task wakes.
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

}  // namespace vyr
