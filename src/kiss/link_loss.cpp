#include "kiss/link_loss.h"

#include "app/json.h"

namespace vyr {

boost::asio::awaitable<AfterReadFailure> on_link_closed(TaskToken token, ConnectionRef conn, EventSinkPtr sink,
                                                        std::string id, std::uint32_t& failures,
                                                        std::chrono::milliseconds pause) {
    ++failures;
    if (failures < 3) {
        if (!co_await task_sleep(token, pause)) co_return AfterReadFailure::End;
        co_return AfterReadFailure::ReadAgain;
    }
    auto lock = conn->lock();
    // A teardown that got the lock first already tore the link down and
    // expects no event from this task.
    if (token.is_aborted()) co_return AfterReadFailure::End;
    conn->conn.connected = false;
    // Deliberate: the writer goes with the link, so later sends answer "Not
    // connected to TNC" instead of reporting success into a dead socket.
    conn->conn.writer.reset();
    if (sink) sink->emit("tnc-disconnected", Json{{"id", id}});
    co_return AfterReadFailure::End;
}

}  // namespace vyr
