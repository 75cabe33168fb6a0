#include "receive/agw_rx_loop.h"

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "receive/agw_dispatch.h"
#include "agw/stream_decoder.h"
#include "receive/link_loss.h"
#include "files/daily_log.h"

namespace vyr {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadSize = 4096;

asio::awaitable<void> agw_rx_loop(TaskToken token, std::string id,
                                  std::shared_ptr<asio::ip::tcp::socket> reader, ConnectionRef conn,
                                  EventSinkPtr sink) {
    std::chrono::milliseconds pause{};
    {
        auto lock = conn->lock();
        pause = conn->conn.timings.read_retry_pause;
    }
    const AppHost host(sink);
    std::vector<AgwLink> links;
    AgwDispatchContext ctx{conn, host, links, token};
    AgwStreamDecoder decoder;
    std::array<std::uint8_t, kReadSize> buffer{};
    std::uint32_t failures = 0;

    for (;;) {
        const auto [ec, n] = co_await read_tnc_bytes(*reader, asio::buffer(buffer), failures > 0);
        if (token.is_aborted()) co_return;
        if (ec || n == 0) {
            if (co_await on_link_closed(token, conn, sink, id, failures, pause) == AfterReadFailure::End) co_return;
            continue;
        }
        failures = 0;
        decoder.feed(std::span<const std::uint8_t>(buffer.data(), n));
        // Each frame is logged before it is handled, so the lines its
        // handling logs follow it; the read's entries go to the log writer
        // together, for one write.
        const LogBatch batch;
        while (auto decoded = decoder.next()) {
            log_raw_bytes(decoded->wire, "AGW RX");
            agw_dispatch_frame(decoded->frame, ctx);
            if (token.is_aborted()) co_return;
        }
    }
}

}  // namespace

TaskHandle spawn_agw_rx_task(const asio::any_io_executor& executor, std::string id,
                             asio::ip::tcp::socket reader, ConnectionRef conn, EventSinkPtr sink) {
    // The socket lives with the task: aborting or ending the task closes it.
    auto shared_reader = std::make_shared<asio::ip::tcp::socket>(std::move(reader));
    return spawn_task(executor, [id = std::move(id),
                                 shared_reader, conn = std::move(conn), sink = std::move(sink)](TaskToken token) {
        return agw_rx_loop(token, id, shared_reader, conn, sink);
    });
}

}  // namespace vyr
