#include "receive/agw_rx_loop.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "receive/agw_dispatch.h"
#include "agw/stream_decoder.h"
#include "receive/link_loss.h"
#include "receive/log_room.h"
#include "files/log_writer.h"
#include "connected/link_step.h"
#include "listeners/agw_listeners.h"
#include "files/daily_log.h"
#include "files/settings_watch.h"
#include "station/tnc_writer.h"

namespace vyr {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadSize = 4096;
// How often a held-back link looks whether the board has caught up.
constexpr std::chrono::milliseconds kHeldInputPoll{10};

// Waits, reading nothing, while a board user's input waits over its bound
// (board_input_waits): the server has acknowledged it to the user, so it is
// kept, and what the server sends meanwhile waits in TCP. A writer that
// failed meanwhile (a TNC that stopped taking what is sent) ends the wait:
// the next read then finds the stream's end, after what the TNC sent
// before it, and the link is reported lost the ordinary way
// (on_tnc_closed). False when the task is aborted.
asio::awaitable<bool> wait_for_board(const TaskToken& token, const ConnectionRef& conn) {
    for (;;) {
        {
            auto lock = conn->lock();
            if (token.is_aborted()) co_return false;
            const Connection& c = conn->conn;
            if (!agw_board_input_waits(c) || !c.writer || c.writer->failed()) co_return true;
        }
        if (!co_await task_sleep(token, kHeldInputPoll)) co_return false;
    }
}

// The link is lost: one step of the link, whose sessions all take the loss;
// what board users sent and still wait to have answered (behind answers
// that can no longer go out) is taken by the board now, so nothing the
// server acknowledged is left unread by it.
void tnc_lost(const TaskToken& token, const ConnectionRef& conn, const AppHostPtr& host, const EventSinkPtr& sink,
              const std::string& id) {
    LinkStep step(conn, host, token);
    // A teardown that got the lock first already tore the link down and
    // expects no event from this task.
    if (step.aborted()) return;
    mark_tnc_lost(step.conn(), sink, id);
    step.tnc_lost();
    agw_board_users_after_loss(step);
}

// A header declaring a length no frame can have: the stream can no longer be
// cut into frames, so the link ends as a lost link, which the operator can
// connect again.
void end_broken_stream(const TaskToken& token, const ConnectionRef& conn, const AppHostPtr& host,
                       const EventSinkPtr& sink, const std::string& id, std::uint32_t declared) {
    log_raw("AGW RX: a frame header declares " + std::to_string(declared) + " data bytes (at most " +
            std::to_string(kAgwMaxDataLen) + "); the TNC's stream cannot be read further, link closed");
    tnc_lost(token, conn, host, sink, id);
}

asio::awaitable<void> agw_rx_loop(TaskToken token, std::string id,
                                  std::shared_ptr<asio::ip::tcp::socket> reader, ConnectionRef conn,
                                  EventSinkPtr sink) {
    std::chrono::milliseconds pause{};
    {
        auto lock = conn->lock();
        pause = conn->conn.timings.read_retry_pause;
    }
    const auto host = app_host_from_sink(sink);
    std::vector<AgwLink> links;
    AgwDispatchContext ctx{conn, *host, links, token};
    AgwStreamDecoder decoder;
    std::array<std::uint8_t, kReadSize> buffer{};
    std::uint32_t failures = 0;

    for (;;) {
        // The entries of the last read are taken; the next read waits while
        // the writer's queue is full.
        if (log_queue_full() && !co_await wait_for_log_room(token)) co_return;
        const auto [ec, n] = co_await read_tnc_bytes(*reader, asio::buffer(buffer), failures > 0);
        if (token.is_aborted()) co_return;
        if (ec || n == 0) {
            if (tnc_lost_after(failures)) {
                tnc_lost(token, conn, host, sink, id);
                co_return;
            }
            if (!co_await task_sleep(token, pause)) co_return;
            continue;
        }
        failures = 0;
        decoder.feed(std::span<const std::uint8_t>(buffer.data(), n));
        // The settings changes made before these bytes arrived, read once
        // for all of their frames. Each frame is logged before it is
        // handled, so the lines its handling logs follow it; the read's
        // entries go to the log writer together, for one write, and what
        // its frames cause the station to send leaves together. None may
        // live across a co_await, so a wait for the board ends them all and
        // they begin again after it.
        std::optional<SettingsChangesRead> settings_changes;
        std::optional<LogBatch> batch;
        std::optional<TncWriteBatch> writes;
        settings_changes.emplace();
        batch.emplace();
        writes.emplace();
        while (auto decoded = decoder.next()) {
            log_raw_bytes(decoded->wire, "AGW RX");
            agw_dispatch_frame(decoded->frame, ctx);
            if (token.is_aborted()) co_return;
            if (ctx.hold_input) {
                ctx.hold_input = false;
                writes.reset();
                batch.reset();
                settings_changes.reset();
                if (!co_await wait_for_board(token, conn)) co_return;
                settings_changes.emplace();
                batch.emplace();
                writes.emplace();
            }
        }
        if (const auto declared = decoder.broken_length()) {
            batch.reset();
            end_broken_stream(token, conn, host, sink, id, *declared);
            co_return;
        }
    }
}

}  // namespace

TaskHandle spawn_agw_rx_task(const asio::any_io_executor& executor, std::string id,
                             std::shared_ptr<asio::ip::tcp::socket> reader, ConnectionRef conn,
                             EventSinkPtr sink) {
    // The task and the link's writer share the socket: it closes when both
    // have let go of it.
    return spawn_task(executor, [id = std::move(id), reader = std::move(reader), conn = std::move(conn),
                                 sink = std::move(sink)](TaskToken token) {
        return agw_rx_loop(token, id, reader, conn, sink);
    });
}

}  // namespace vyr
