/*
 * Turns slot keys into sessions and gives session code its ways out: a frame write with monitor
 * echo, and tasks on the link's own executor. Lookups return pointers into the Connection, so they
 * hold only while its lock is held and the slot is unchanged.
 */
#include "kernel/session_link.h"

#include "app/monitor.h"
#include "kiss/kiss_write.h"

namespace vyr {

Session* session_at(Connection& conn, SlotKey key) {
    if (key.index >= kSessionSlots) return nullptr;
    if (key.table == SlotTable::Tab) return &conn.sessions[key.index];
    auto& slot = conn.incoming_sessions[key.index];
    // Tab records always exist, while an incoming slot may be empty and then gives null.
    return slot ? &*slot : nullptr;
}

Session* session_at(Connection& conn, SlotKey key, std::uint64_t generation) {
    Session* s = session_at(conn, key);
    // A task started for generation 8 gets null once the slot holds generation 9.
    return s && s->generation == generation ? s : nullptr;
}

std::pair<std::string, std::uint8_t> local_address(const Connection& conn, const Session& session) {
    return session_source_call(session, conn.callsign, conn.ssid);
}

bool write_and_echo(Connection& conn, const AppHost& host, std::span<const std::uint8_t> frame) {
    // Deliberate: the monitor shows only frames that really went out, so the
    // echo follows a successful write instead of preceding every attempt.
    if (kiss_write(conn, frame)) return false;
    echo_sent_bytes(host, frame);
    return true;
}

boost::asio::any_io_executor link_executor(const Connection& conn) {
    return conn.rx_handle ? conn.rx_handle->executor() : boost::asio::any_io_executor{};
}

TaskHandle spawn_link_task(const Connection& conn, TaskBody body) {
    auto executor = link_executor(conn);
    // Without a receive task there is no executor; the body never runs and the handle is empty.
    if (!executor) return TaskHandle{};
    return spawn_task(executor, std::move(body));
}

}  // namespace vyr
