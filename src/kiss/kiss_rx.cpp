/*
 * Runs the receive task of a KISS link: it reads blocks from the TCP socket, cuts them into frames
 * and passes each to the kernel before reading on. Failed reads go to on_link_closed, which
 * decides whether the loop reads again or ends. The deframer lives as long as the loop, so a
 * half-received frame survives a pause between reads.
 */
#include "kiss/kiss_rx.h"

#include <array>
#include <memory>

#include <boost/asio/buffer.hpp>

#include "app/monitor.h"
#include "kernel/ax25.h"
#include "kernel/frame_entry.h"
#include "kiss/kiss_frame.h"
#include "kiss/link_loss.h"

namespace vyr {

namespace asio = boost::asio;

void deliver_kiss_frame(const ConnectionRef& conn, const AppHostPtr& host, std::span<const std::uint8_t> frame,
                        const TaskToken& token) {
    on_frame_received(frame, conn, host, token);
}

namespace {

asio::awaitable<void> kiss_rx_loop(TaskToken token, std::shared_ptr<asio::ip::tcp::socket> reader,
                                   ConnectionRef conn, EventSinkPtr sink, std::string id) {
    const auto host = app_host_from_sink(sink);
    std::chrono::milliseconds pause;
    {
        // The lock is released before the first co_await, and on_frame_received takes it itself.
        // The pause is read once, so a later change does not reach a running loop.
        auto lock = conn->lock();
        pause = conn->conn.timings.read_retry_pause;
    }
    // Reads a block at a time; the deframer applies the byte-wise rules
    // (cap, escapes, garbage before the first FEND) across block borders.
    std::array<std::uint8_t, 8192> buffer;
    KissDeframer deframer;
    std::uint32_t failures = 0;
    for (;;) {
        const auto [ec, n] = co_await read_tnc_bytes(*reader, asio::buffer(buffer), failures > 0);
        // Tested before the result, so a read ended by an abort neither counts as a failure nor
        // delivers data.
        if (token.is_aborted()) co_return;
        if (ec || n == 0) {
            const auto next = co_await on_link_closed(token, conn, sink, id, failures, pause);
            if (next == AfterReadFailure::End) co_return;
            continue;
        }
        // Only failures in a row count; any data starts the count anew.
        failures = 0;
        // The span points into the read buffer or the deframer's storage and is valid only during
        // this call.
        deframer.feed(std::span<const std::uint8_t>(buffer.data(), n), [&](std::span<const std::uint8_t> whole) {
            host->log_raw_bytes(whole, "KISS RX");
            // The deframer hands over at least 2 bytes, so a byte remains once the command byte is
            // cut off.
            deliver_kiss_frame(conn, host, whole.subspan(1), token);
        });
    }
}

}  // namespace

TaskHandle spawn_kiss_rx_task(asio::ip::tcp::socket reader, ConnectionRef conn, EventSinkPtr sink, std::string id) {
    auto executor = reader.get_executor();
    // The socket is move-only; sharing it makes the closure copyable and lets the coroutine own
    // the socket for as long as it reads.
    auto shared_reader = std::make_shared<asio::ip::tcp::socket>(std::move(reader));
    return spawn_task(executor, [shared_reader, conn = std::move(conn), sink = std::move(sink),
                                 id = std::move(id)](TaskToken token) {
        return kiss_rx_loop(token, shared_reader, conn, sink, id);
    });
}

}  // namespace vyr
