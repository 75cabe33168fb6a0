#include "receive/kiss_rx.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>

#include "station/monitor.h"
#include "station/tnc_writer.h"
#include "ax25/ax25.h"
#include "connected/link_step.h"
#include "listeners/kiss_board.h"
#include "listeners/kiss_listeners.h"
#include "kiss/kiss_frame.h"
#include "receive/link_loss.h"
#include "receive/log_room.h"
#include "files/log_writer.h"
#include "files/daily_log.h"
#include "files/settings_watch.h"

namespace vyr {

namespace asio = boost::asio;

void deliver_kiss_frame(const ConnectionRef& conn, const AppHostPtr& host, std::span<const std::uint8_t> frame,
                        const TaskToken& token) {
    on_frame_received(frame, conn, host, token);
}

namespace {

// The TNC is lost: one step of the link, whose sessions all take the loss
// (board users' boards take what they still hold).
void tnc_lost(const TaskToken& token, const ConnectionRef& conn, const AppHostPtr& host, const EventSinkPtr& sink,
              const std::string& id) {
    LinkStep step(conn, host, token);
    // A teardown that got the lock first already tore the link down and
    // expects no event from this task.
    if (step.aborted()) return;
    mark_tnc_lost(step.conn(), sink, id);
    step.tnc_lost();
    carry_out_board_work(step);
}

asio::awaitable<void> kiss_rx_loop(TaskToken token, std::shared_ptr<asio::ip::tcp::socket> reader,
                                   ConnectionRef conn, EventSinkPtr sink, std::string id) {
    const auto host = app_host_from_sink(sink);
    std::chrono::milliseconds pause;
    {
        auto lock = conn->lock();
        pause = conn->conn.timings.read_retry_pause;
    }
    // Reads a block at a time, large enough that a burst costs few reads;
    // the deframer applies the byte-wise rules (cap, escapes, garbage
    // before the first FEND) across block borders.
    std::array<std::uint8_t, 65536> buffer;
    KissDeframer deframer;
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
        const auto block = std::span<const std::uint8_t>(buffer.data(), n);
        // Only a FEND ends a frame: a block without one is only collected.
        if (!std::memchr(block.data(), kiss::FEND, block.size())) {
            deframer.feed(block, [](std::span<const std::uint8_t>) {});
            continue;
        }
        // The settings changes made before these bytes arrived, read once
        // for all of their frames (no co_await until it ends).
        const SettingsChangesRead settings_changes;
        // Each frame is logged and then handed on, as it is cut, before the
        // next one is, so the raw log shows what a frame caused right after
        // its dump even when one read brought several frames; the read's
        // entries reach the file in one write, made by the log writer, not
        // here.
        const LogBatch batch;
        // What the read's frames cause the station to send leaves together
        // once they are all handled.
        const TncWriteBatch writes;
        deframer.feed(block, [&](std::span<const std::uint8_t> frame) {
            log_raw_bytes(frame, "KISS RX");
            deliver_kiss_frame(conn, host, frame.subspan(1), token);
        });
    }
}

}  // namespace

TaskHandle spawn_kiss_rx_task(std::shared_ptr<asio::ip::tcp::socket> reader, ConnectionRef conn, EventSinkPtr sink,
                              std::string id) {
    auto executor = reader->get_executor();
    return spawn_task(executor, [reader = std::move(reader), conn = std::move(conn), sink = std::move(sink),
                                 id = std::move(id)](TaskToken token) {
        return kiss_rx_loop(token, reader, conn, sink, id);
    });
}

}  // namespace vyr
