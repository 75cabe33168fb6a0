#include "agw/rx_loop.h"

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agw/dispatch.h"
#include "agw/stream_decoder.h"
#include "kiss/link_loss.h"

namespace vyr {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadSize = 4096;

// Takes what is already there without waiting, and waits only when nothing
// is. Asio's reactor does not report an end of stream a second time to a
// read that waits, so the reads after a failed read must look first.
asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_some(
    asio::ip::tcp::socket& socket, std::array<std::uint8_t, kReadSize>& buffer) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec != asio::error::would_block) co_return std::tuple{ec, n};
    co_return co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> agw_rx_loop(TaskToken token, std::string id, std::string station_call,
                                  std::shared_ptr<asio::ip::tcp::socket> reader, ConnectionRef conn,
                                  EventSinkPtr sink) {
    std::chrono::milliseconds pause{};
    {
        auto lock = conn->lock();
        pause = conn->conn.timings.read_retry_pause;
    }
    const AppHost host(sink);
    std::vector<AgwLink> links;
    AgwDispatchContext ctx{conn, host, station_call, links, token};
    AgwStreamDecoder decoder;
    std::array<std::uint8_t, kReadSize> buffer{};
    std::uint32_t failures = 0;
    {
        boost::system::error_code ignored;
        reader->non_blocking(true, ignored);
    }

    for (;;) {
        auto [ec, n] = co_await read_some(*reader, buffer);
        if (token.is_aborted()) co_return;
        if (ec || n == 0) {
            if (co_await on_link_closed(token, conn, sink, id, failures, pause) == AfterReadFailure::End) co_return;
            continue;
        }
        failures = 0;
        decoder.feed(std::span<const std::uint8_t>(buffer.data(), n));
        while (auto decoded = decoder.next()) {
            host.log_raw_bytes(decoded->wire, "AGW RX");
            agw_dispatch_frame(decoded->frame, ctx);
            if (token.is_aborted()) co_return;
        }
    }
}

}  // namespace

TaskHandle spawn_agw_rx_task(const asio::any_io_executor& executor, std::string id, std::string station_call,
                             asio::ip::tcp::socket reader, ConnectionRef conn, EventSinkPtr sink) {
    // The socket lives with the task: aborting or ending the task closes it.
    auto shared_reader = std::make_shared<asio::ip::tcp::socket>(std::move(reader));
    return spawn_task(executor, [id = std::move(id), station_call = std::move(station_call),
                                 shared_reader, conn = std::move(conn), sink = std::move(sink)](TaskToken token) {
        return agw_rx_loop(token, id, station_call, shared_reader, conn, sink);
    });
}

}  // namespace vyr
