/*
 * Times the wait for a UA after a SABM or DISC, repeats the frame and marks the session
 * disconnected when no answer has moved it on. The spawn function binds a coroutine to the slot's
 * current generation; the coroutine sleeps without the lock and retakes it for each check and
 * frame write. An abort, a changed state or a replaced session ends the watch.
 */
#include "connected/session_watch.h"

#include <algorithm>

#include "ax25/ax25.h"
#include "connected/session_link.h"

namespace vyr {

namespace asio = boost::asio;

// The wait grows linearly with k: a t1_ms of 3000 gives 3000, 6000, then 9000 ms. From k = 2 on,
// halving and doubling rounds an odd t1_ms down, and the floor of 1 keeps the wait above zero.
std::chrono::milliseconds watch_wait(std::uint64_t t1_ms, std::uint64_t k) {
    if (k <= 1) return std::chrono::milliseconds(t1_ms);
    return std::chrono::milliseconds(std::max<std::uint64_t>(t1_ms / 2, 1) * 2 * k);
}

namespace {

asio::awaitable<void> ua_timeout_task(TaskToken token, WatchKind kind, ConnectionRef cell, SlotKey key,
                                      std::uint64_t generation, AppHostPtr host) {
    const bool connect = kind == WatchKind::Connect;
    const auto awaited = connect ? SessionState::AwaitingConnect : SessionState::AwaitingDisconnect;
    std::uint64_t t1_ms = 0;
    std::uint64_t limit = 1;
    LinkClockPtr clock;
    {
        auto lock = cell->lock();
        if (token.is_aborted()) co_return;
        t1_ms = cell->conn.t1_ms;
        clock = cell->conn.clock;
        if (connect) limit = std::max<std::uint64_t>(cell->conn.n2_max, 1);
    }
    for (std::uint64_t k = 1;; ++k) {
        if (!co_await clock->sleep(token, watch_wait(t1_ms, k))) co_return;
        auto lock = cell->lock();
        if (token.is_aborted()) co_return;
        Connection& conn = cell->conn;
        Session* s = session_at(conn, key, generation);
        // The break releases this pass's lock before the cleanup below takes it again.
        if (!s || s->state != awaited) break;
        // Deliberate: a connect gives up one interval after its last SABM, so
        // a UA answering that SABM still completes the link.
        const bool give_up = connect ? k > limit : true;
        // With a limit of 2, SABM is repeated at k = 1 and 2 and the third wake gives up; DISC is
        // repeated once and given up in the same pass.
        if (!connect || k <= limit) {
            const auto [call, ssid] = local_address(conn, *s);
            const auto frame = build_frame(s->remote, s->remote_ssid, call, ssid,
                                           connect ? ctl_sabm_poll : ctl_disc_poll, {}, s->via, true);
            write_and_echo(conn, *host, frame);
        }
        if (!give_up) continue;
        s->state = SessionState::Disconnected;
        s->outstanding = false;
        if (!s->quiet)
            host->emit("session-disconnected",
                       Json{{"tab", s->tab},
                            {"reason", connect ? "Connect timeout (no UA response)"
                                               : "Disconnect timeout (no UA response)"}});
        break;
    }
    auto lock = cell->lock();
    if (token.is_aborted()) co_return;
    if (Session* s = session_at(cell->conn, key, generation)) {
        auto& handle = connect ? s->connect_watch : s->disconnect_watch;
        // A newer watcher may have stored its handle here, so only one owned by this token is
        // cleared.
        if (handle && token.owns(*handle)) handle.reset();
    }
}

}  // namespace

TaskHandle spawn_ua_watch_task(WatchKind kind, Connection& conn, const ConnectionRef& cell, SlotKey key,
                               AppHostPtr host) {
    const Session* s = session_at(conn, key);
    const auto generation = s ? s->generation : 0;
    return spawn_link_task(conn, [kind, cell, key, generation, host = std::move(host)](TaskToken token) {
        return ua_timeout_task(token, kind, cell, key, generation, host);
    });
}

}  // namespace vyr
