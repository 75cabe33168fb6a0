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
#include "receive/tnc_read.h"
#include "listeners/agw_listeners.h"

namespace vyr {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadSize = 4096;
// How often a held-back link looks whether the board has caught up.
constexpr std::chrono::milliseconds kHeldInputPoll{10};

// An AGWPE link's part of its receive loop.
class AgwStream final : public TncStream {
public:
    AgwStream(TaskToken token, ConnectionRef conn, AppHostPtr host)
        : token_(std::move(token)), conn_(std::move(conn)), host_(std::move(host)), ctx_{conn_, *host_, links_, token_} {}

    Taken take(std::span<const std::uint8_t> bytes) override {
        decoder_.feed(bytes);
        // Each frame is logged before it is handled, so the lines its
        // handling logs follow it.
        const OneRead read;
        while (auto decoded = decoder_.next()) {
            log_raw_bytes(decoded->wire, "AGW RX");
            agw_dispatch_frame(decoded->frame, ctx_);
            if (token_.is_aborted()) return Taken::All;
            if (ctx_.hold_input) {
                ctx_.hold_input = false;
                return Taken::Wait;
            }
        }
        if (const auto declared = decoder_.broken_length()) {
            // A header declaring a length no frame can have: the stream can no
            // longer be cut into frames, so the link ends as a lost link,
            // which the operator can connect again.
            log_raw("AGW RX: a frame header declares " + std::to_string(*declared) + " data bytes (at most " +
                    std::to_string(kAgwMaxDataLen) + "); the TNC's stream cannot be read further, link closed");
            return Taken::Broken;
        }
        return Taken::All;
    }

    // Waits, reading nothing, while a board user's input waits over its
    // bound (board_input_waits): the server has acknowledged it to the
    // user, so it is kept, and what the server sends meanwhile waits in
    // TCP. A writer that failed meanwhile (a TNC that stopped taking what is
    // sent) ends the wait: the next read then finds the stream's end, after
    // what the TNC sent before it, and the link is reported lost the
    // ordinary way.
    asio::awaitable<bool> until_ready(const TaskToken& token) override {
        for (;;) {
            {
                auto lock = conn_->lock();
                if (token.is_aborted()) co_return false;
                const Connection& c = conn_->conn;
                if (!agw_board_input_waits(c) || !c.writer || c.writer->failed()) co_return true;
            }
            if (!co_await task_sleep(token, kHeldInputPoll)) co_return false;
        }
    }

    // What board users sent and still wait to have answered (behind answers
    // that can no longer go out) is taken by the board, so nothing the
    // server acknowledged is left unread by it.
    void carry_out_board_work(LinkStep& step) override { agw_board_users_after_loss(step); }

private:
    TaskToken token_;
    ConnectionRef conn_;
    AppHostPtr host_;
    std::vector<AgwLink> links_;
    AgwDispatchContext ctx_;
    AgwStreamDecoder decoder_;
};

asio::awaitable<void> agw_rx_loop(TaskToken token, std::string id, std::shared_ptr<asio::ip::tcp::socket> reader,
                                  ConnectionRef conn, EventSinkPtr sink) {
    const auto host = app_host_from_sink(std::move(sink));
    AgwStream stream(token, conn, host);
    std::array<std::uint8_t, kReadSize> buffer{};
    co_await read_tnc(token, *reader, std::move(conn), host, std::move(id), buffer, stream);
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
