#include "receive/link_loss.h"

#include "station/events.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vyr {

namespace asio = boost::asio;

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

void mark_tnc_lost(Connection& conn, const EventSinkPtr& sink, const std::string& id) {
    conn.connected = false;
    give_back_board_seats(conn);
    // Deliberate: the writer goes with the link, so later sends answer "Not
    // connected to TNC" instead of reporting success into a dead socket.
    conn.writer.reset();
    if (sink) sink->emit(events::tnc_disconnected, events::link_payload(id));
}

bool tnc_lost_after(std::uint32_t& failures) { return ++failures >= 3; }

}  // namespace vyr
