/*
 * Finds sessions by slot or tab, writes the link's frames and starts its background work. A tab
 * index always has a session behind it, while an incoming slot may be empty, so lookups return
 * pointers that hold only under the lock and until the slot is reset. Tasks are tied to the link's
 * executor, and without one none is started.
 */
#include "connected/session_link.h"

#include "station/monitor.h"
#include "station/blocking.h"
#include "station/tcp_connect.h"
#include "kiss/kiss_write.h"

namespace vyr {

Session* session_at(Connection& conn, SlotKey key) {
    if (key.table == SlotTable::Tab) return key.index < conn.sessions.size() ? &conn.sessions[key.index] : nullptr;
    if (key.index >= conn.incoming_sessions.size()) return nullptr;
    auto& slot = conn.incoming_sessions[key.index];
    return slot ? &*slot : nullptr;
}

// A task started for generation 4 that wakes when the slot holds generation 5 gets null, as it
// would for an empty slot.
Session* session_at(Connection& conn, SlotKey key, std::uint64_t generation) {
    Session* s = session_at(conn, key);
    return s && s->generation == generation ? s : nullptr;
}

namespace {

// An incoming session that is no direct chat does not occupy a tab, even when its `tab` has the
// same number.
bool chat_shown_on(const Connection& conn, std::uint64_t tab) {
    for (const auto& slot : conn.incoming_sessions)
        if (slot && slot->incoming && slot->direct_chat && slot->tab == tab) return true;
    return false;
}

}  // namespace

Session* shown_session(Connection& conn, std::uint64_t tab) {
    // The table is indexed directly below, so the range check must come first.
    if (tab >= kSessionSlots) return nullptr;
    if (conn.sessions[tab].state != SessionState::Disconnected) return &conn.sessions[tab];
    for (auto& slot : conn.incoming_sessions)
        if (slot && slot->incoming && slot->direct_chat && slot->tab == tab) return &*slot;
    return nullptr;
}

std::optional<std::uint64_t> free_chat_tab(const Connection& conn) {
    // With tab 0 linked, a direct chat shown on tab 1 and tab 2 idle, the answer is 2.
    for (std::uint64_t t = 0; t < kSessionSlots; ++t)
        if (conn.sessions[t].state == SessionState::Disconnected && !chat_shown_on(conn, t)) return t;
    return std::nullopt;
}

std::pair<std::string, std::uint8_t> local_address(const Connection& conn, const Session& session) {
    return session_source_call(session, conn.callsign, conn.ssid);
}

WriteResult transmit(Connection& conn, const AppHost& host, const LinkFrame& frame) {
    // Deliberate: the monitor shows only frames that really went out, so the
    // echo follows a successful write instead of preceding every attempt.
    auto written = kiss_write(conn, frame.bytes);
    if (!written) return written;
    // A frame without an echo of its own is reported from its raw bytes, so a written frame is
    // reported once either way.
    if (frame.echo) unproto_frame_event(host, *frame.echo);
    else echo_sent_bytes(host, frame.bytes);
    return written;
}

boost::asio::any_io_executor link_executor(const Connection& conn) {
    if (!conn.rx_handle) return {};
    return conn.strand ? conn.strand : conn.rx_handle->executor();
}

void run_outside_locks(const Connection& conn, std::function<void()> work) {
    if (conn.post_blocking) {
        conn.post_blocking(std::move(work));
    } else if (conn.strand) {
        post_blocking(conn.strand, std::move(work));
    } else {
        // Runs inside this call with the caller's lock still held, so `work` must not take that
        // lock itself.
        work();
    }
}

TaskHandle spawn_link_task(const Connection& conn, TaskBody body) {
    auto executor = link_executor(conn);
    // The body is dropped without running here; callers test the handle with valid() before
    // storing it.
    if (!executor) return TaskHandle{};
    return spawn_task(executor, std::move(body));
}

}  // namespace vyr
