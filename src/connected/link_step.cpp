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
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A session linked through digipeaters takes its peer's frames only as they
// come back through its first digipeater; a UA is taken however it arrives.
bool tab_takes_frame(const Session& s, const Ax25Frame& f) {
    if (f.source != s.remote || f.source_ssid != s.remote_ssid || s.via.empty()) return true;
    if (decode_control(f.control).is(Unnumbered::UA)) return true;
    return heard_through_first_digi(f, s.via.front());
}

}  // namespace

bool heard_through_first_digi(const Ax25Frame& frame, const std::string& first_via) {
    const std::string_view call = std::string_view(first_via).substr(0, first_via.find('-'));
    return std::any_of(frame.via.begin(), frame.via.end(), [&](const Ax25Address& d) {
        return d.repeated && equal_ignoring_ascii_case(d.callsign, call);
    });
}

LinkStep::LinkStep(const ConnectionRef& cell, AppHostPtr host, const TaskToken& token)
    : cell_(cell), host_(std::move(host)), lock_(cell->lock()), aborted_(token.is_aborted()) {}

SessionContext LinkStep::context(const Session* s) const {
    const Connection& conn = cell_->conn;
    SessionContext ctx;
    std::tie(ctx.local_call, ctx.local_ssid) = source_;
    ctx.board_user = s && s->board_user.has_value();
    ctx.params = conn.params;
    ctx.link_up = conn.connected;
    ctx.now = conn.clock->now();
    return ctx;
}

void LinkStep::add(SessionOutput& out) {
    pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(next_), std::make_move_iterator(out.actions.begin()),
                    std::make_move_iterator(out.actions.end()));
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
        source_ = {conn.callsign, conn.ssid};
        SessionContext ctx = context(nullptr);
        for (const auto& s : conn.sessions)
            if (s.state != SessionState::Disconnected) ctx.address_list.emplace_back(s.remote, s.remote_ssid);
        for (auto& s : conn.sessions) {
            if (!tab_takes_frame(s, frame)) continue;
            ctx.board_user = s.board_user.has_value();
            handle_session_frame(s, frame, ctx, out);
        }
    } else {
        Session* s = session_at(conn, SlotKey{SlotTable::Incoming, target.index});
        if (!s) return;
        source_ = local_address(conn, *s);
        SessionContext ctx = context(s);
        ctx.board_available = static_cast<bool>(conn.board.store);
        handle_session_frame(*s, frame, ctx, out);
    }
    add(out);
}

void LinkStep::time(Session& s) {
    source_ = local_address(cell_->conn, s);
    SessionOutput out;
    link_time(s, context(nullptr), out);
    add(out);
}

void LinkStep::request(Session& s, const OperatorRequest& request) {
    source_ = local_address(cell_->conn, s);
    SessionOutput out;
    operator_request(s, request, context(nullptr), out);
    add(out);
}

void LinkStep::board_answer(SlotKey key, const BoardAnswer& answer) {
    Session* s = session_at(cell_->conn, key);
    if (!s) return;
    source_ = local_address(cell_->conn, *s);
    SessionOutput out;
    vyr::board_answer(*s, answer, context(s), out);
    add(out);
}

std::optional<BoardTask> LinkStep::run(SessionAction& action) {
    Connection& conn = cell_->conn;
    const AppHost& host = *host_;
    struct Runner {
        LinkStep& step;
        Connection& conn;
        const AppHost& host;

        std::optional<BoardTask> operator()(const SendSupervisory& a) const {
            (void)transmit(conn, host, supervisory_frame(session_at(conn, a.slot), a, step.context(nullptr)));
            return std::nullopt;
        }
        std::optional<BoardTask> operator()(const SendFrame& a) const {
            (void)transmit(conn, host, a.frame);
            return std::nullopt;
        }
        std::optional<BoardTask> operator()(const Retransmit& a) const {
            if (const Session* s = session_at(conn, a.slot))
                if (const auto frame = retransmission_frame(*s, step.context(nullptr))) (void)transmit(conn, host, *frame);
            return std::nullopt;
        }
        std::optional<BoardTask> operator()(const EmitEvent& a) const {
            host.emit(a.event, a.payload);
            return std::nullopt;
        }
        std::optional<BoardTask> operator()(const SendNext& a) const {
            if (Session* s = session_at(conn, a.slot)) {
                SessionOutput out;
                send_next(*s, step.context(s), out);
                step.add(out);
            }
            return std::nullopt;
        }
        std::optional<BoardTask> operator()(const ClearLinkWork& a) const {
            if (Session* s = session_at(conn, a.slot)) clear_link_work(*s);
            return std::nullopt;
        }
        std::optional<BoardTask> operator()(const ReleaseSlot& a) const {
            Session* s = session_at(conn, a.slot);
            if (!s || a.slot.table != SlotTable::Incoming) return std::nullopt;
            drop_session(*s);
            conn.incoming_sessions[a.slot.index].reset();
            return std::nullopt;
        }
        std::optional<BoardTask> operator()(const BoardWelcome& a) const { return a; }
        std::optional<BoardTask> operator()(const FeedBoard& a) const { return a; }
        std::optional<BoardTask> operator()(const BoardDrained& a) const { return a; }
        std::optional<BoardTask> operator()(const RequestFrame& a) const {
            // The one place a request takes effect: only once its frame was
            // written, else its answer is the write's error.
            if (const auto written = transmit(conn, host, a.frame); !written) {
                step.error_ = written.error();
                return std::nullopt;
            }
            if (Session* s = session_at(conn, a.slot)) {
                SessionOutput out;
                request_written(*s, a.request, step.context(s), out);
                step.add(out);
            }
            return std::nullopt;
        }
        std::optional<BoardTask> operator()(const Refused& a) const {
            if (a.system_message) host.emit(events::system_message, Json{{"text", *a.system_message}});
            step.error_ = a.error;
            return std::nullopt;
        }
    };
    return std::visit(Runner{*this, conn, host}, action);
}

std::optional<BoardTask> LinkStep::drain() {
    while (next_ < pending_.size()) {
        ran_ = true;
        SessionAction action = std::move(pending_[next_++]);
        if (auto task = run(action)) return task;
    }
    pending_.clear();
    next_ = 0;
    if (ran_) rearm_timer_tasks(cell_->conn, cell_, host_);
    ran_ = false;
    return std::nullopt;
}

void LinkStep::finish() {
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
            if (token.is_aborted()) co_return;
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

}  // namespace vyr
