#include "receive/tnc_read.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "files/log_writer.h"
#include "receive/log_room.h"
#include "station/events.h"

namespace vyr {

namespace asio = boost::asio;

namespace {

struct TncRead {
    boost::system::error_code ec;  // set, or n == 0, when the read failed or the stream ended
    std::size_t n = 0;
};

// One read. `after_failure` (the previous read failed) makes it look without
// waiting first, so a stream that has ended is seen to fail again instead of
// waiting for data that never comes.
asio::awaitable<TncRead> read_tnc_bytes(asio::ip::tcp::socket& reader, asio::mutable_buffer buffer,
                                        bool after_failure) {
    if (after_failure) {
        // asio waits for the next readiness edge after a short read, and a
        // stream that has already ended never gives one: look first without
        // waiting, so the end is seen again at once.
        boost::system::error_code ec;
        reader.non_blocking(true, ec);
        const auto n = reader.read_some(buffer, ec);
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return TncRead{ec, n};
    }
    auto [ec, n] = co_await reader.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
    co_return TncRead{ec, n};
}

// The TNC is lost: one step of the link. It is marked not connected, its
// board users' seats go back, its writer goes (later sends answer "Not
// connected to TNC" instead of reporting success into a dead socket) and
// "tnc-disconnected" is raised; then every session takes the loss.
void lose_tnc(const TaskToken& token, const ConnectionRef& conn, const AppHostPtr& host, const std::string& id,
              TncStream& stream) {
    LinkStep step(conn, host, token);
    // A teardown that got the lock first already tore the link down and
    // expects no event from this task.
    if (step.aborted()) return;
    Connection& c = step.conn();
    c.connected = false;
    give_back_board_seats(c);
    c.writer.reset();
    host->emit(events::tnc_disconnected, events::link_payload(id));
    step.tnc_lost();
    stream.carry_out_board_work(step);
}

}  // namespace

asio::awaitable<void> read_tnc(TaskToken token, asio::ip::tcp::socket& reader, ConnectionRef conn, AppHostPtr host,
                               std::string id, std::span<std::uint8_t> buffer, TncStream& stream) {
    std::chrono::milliseconds pause{};
    {
        auto lock = conn->lock();
        pause = conn->conn.timings.read_retry_pause;
    }
    std::uint32_t failures = 0;  // failed reads in a row
    for (;;) {
        // The entries of the last read are taken; the next read waits while
        // the writer's queue is full.
        if (log_queue_full() && !co_await wait_for_log_room(token)) co_return;
        const auto [ec, n] = co_await read_tnc_bytes(reader, asio::buffer(buffer.data(), buffer.size()), failures > 0);
        if (token.is_aborted()) co_return;
        if (ec || n == 0) {
            if (++failures >= 3) {
                lose_tnc(token, conn, host, id, stream);
                co_return;
            }
            if (!co_await task_sleep(token, pause)) co_return;
            continue;
        }
        failures = 0;
        auto taken = stream.take(buffer.first(n));
        while (taken == TncStream::Taken::Wait && !token.is_aborted()) {
            if (!co_await stream.until_ready(token)) co_return;
            taken = stream.take({});
        }
        if (token.is_aborted()) co_return;
        if (taken == TncStream::Taken::Broken) {
            lose_tnc(token, conn, host, id, stream);
            co_return;
        }
    }
}

}  // namespace vyr
