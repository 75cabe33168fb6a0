/*
 * Runs one TNC dial: permit, then reservation, then TCP connect, with the reservation undone when
 * the connect fails.
 */
#include "commands/tnc_dial.h"

#include "commands/connection_lookup.h"

namespace vyr {

boost::asio::awaitable<std::variant<TncDial, std::string>> dial_tnc(AppStateRef state, std::string host,
                                                                    std::uint16_t port, std::string kind,
                                                                    boost::asio::any_io_executor strand,
                                                                    std::chrono::milliseconds deadline) {
    const auto address = host + ":" + std::to_string(port);
    auto permit = DialPermit::take();
    if (!permit) co_return dial_refused_sentence(address, kind);
    // A refusal above returns before any reservation exists, so it has nothing to release.
    const auto ticket = reserve_dial(*state, host, port);
    auto dialled = co_await connect_tnc_tcp(std::move(*permit), address, kind, std::move(strand), deadline);
    if (auto* sentence = std::get_if<std::string>(&dialled)) {
        // The ticket tells release_dial which reservation to end; after a successful dial it stays
        // open and the ticket goes to the caller.
        release_dial(*state, host, port, ticket);
        co_return std::move(*sentence);
    }
    co_return TncDial{ticket, std::move(std::get<TncStreams>(dialled))};
}

}  // namespace vyr
