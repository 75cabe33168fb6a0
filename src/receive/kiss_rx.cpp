#include "receive/kiss_rx.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>

#include "files/daily_log.h"
#include "listeners/kiss_board.h"
#include "listeners/kiss_listeners.h"
#include "kiss/kiss_frame.h"
#include "receive/tnc_read.h"

namespace vyr {

namespace asio = boost::asio;

void deliver_kiss_frame(const ConnectionRef& conn, const AppHostPtr& host, std::span<const std::uint8_t> frame,
                        const TaskToken& token) {
    on_frame_received(frame, conn, host, token);
}

namespace {

// A KISS link's part of its receive loop.
class KissStream final : public TncStream {
public:
    KissStream(TaskToken token, ConnectionRef conn, AppHostPtr host)
        : token_(std::move(token)), conn_(std::move(conn)), host_(std::move(host)) {}

    Taken take(std::span<const std::uint8_t> block) override {
        // Only a FEND ends a frame: a block without one is only collected.
        if (!std::memchr(block.data(), kiss::FEND, block.size())) {
            deframer_.feed(block, [](std::span<const std::uint8_t>) {});
            return Taken::All;
        }
        // Each frame is logged and then handed on, as it is cut, before the
        // next one is, so the raw log shows what a frame caused right after
        // its dump even when one read brought several frames.
        const OneRead read;
        deframer_.feed(block, [&](std::span<const std::uint8_t> frame) {
            log_raw_bytes(frame, "KISS RX");
            deliver_kiss_frame(conn_, host_, frame.subspan(1), token_);
        });
        return Taken::All;
    }

    // Never asked: a KISS link holds a board user back the AX.25 way (RNR),
    // never by reading less.
    boost::asio::awaitable<bool> until_ready(const TaskToken&) override { co_return true; }

    void carry_out_board_work(LinkStep& step) override { vyr::carry_out_board_work(step); }

private:
    TaskToken token_;
    ConnectionRef conn_;
    AppHostPtr host_;
    // Applies the byte-wise rules (cap, escapes, garbage before the first
    // FEND) across read borders.
    KissDeframer deframer_;
};

asio::awaitable<void> kiss_rx_loop(TaskToken token, std::shared_ptr<asio::ip::tcp::socket> reader,
                                   ConnectionRef conn, EventSinkPtr sink, std::string id) {
    const auto host = app_host_from_sink(std::move(sink));
    KissStream stream(token, conn, host);
    // A block at a time, large enough that a burst costs few reads.
    std::array<std::uint8_t, 65536> buffer;
    co_await read_tnc(token, *reader, std::move(conn), host, std::move(id), buffer, stream);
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
