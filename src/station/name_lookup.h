#pragma once
// The look-up of a TNC's host name, each on a thread of its own. The
// system's resolver blocks, and for a name whose DNS server never answers it
// blocks for as long as the system's own timeouts; Asio's resolver runs
// every look-up of the program on one thread, so such a name held up every
// dial queued behind it. Here a look-up holds up nothing but its own dial.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vyr {

// The addresses a name was found at (maybe none), or the resolver's own
// text, "failed to lookup address information: Name or service not known".
using NameLookupResult = std::variant<std::vector<boost::asio::ip::tcp::endpoint>, std::string>;

// A blocking look-up of a host name and a numeric port; it may take as long
// as it likes. The program's is system_name_lookup; tests put a stand-in.
using NameLookup = std::function<NameLookupResult(const std::string& host, const std::string& port)>;

// The system's getaddrinfo, TCP addresses of either family.
NameLookupResult system_name_lookup(const std::string& host, const std::string& port);

// The answer of a look-up that found every look-up thread taken.
NameLookupResult lookups_busy();

// A look-up running on its thread, whose answer goes to the dial waiting
// for it, or nowhere once that dial has stopped waiting.
class PendingLookup {
public:
    // Look-ups that may run at once in the whole program, those whose dial
    // has given up included: as many as dials may wait for a TNC, so a
    // resolver that never answers holds a few threads, not one per dial.
    static constexpr std::size_t max_running = 8;

    // Runs `lookup` of host:port on a thread of its own; its answer is
    // posted to `executor` and handed to `deliver` there. Nothing when
    // every look-up thread is taken or no thread could be started.
    static std::shared_ptr<PendingLookup> start(NameLookup lookup, std::string host, std::string port,
                                                boost::asio::any_io_executor executor,
                                                std::function<void(NameLookupResult)> deliver);

    // The look-ups running now.
    static std::size_t running();

    // The answer goes nowhere, however soon it comes: once this returns, the
    // thread never touches the executor again, so its context may go.
    void forget();

private:
    PendingLookup(boost::asio::any_io_executor executor, std::function<void(NameLookupResult)> deliver)
        : executor_(std::move(executor)), deliver_(std::move(deliver)) {}
    void answer(NameLookupResult result);

    std::mutex mutex_;  // held to hand the answer over and to forget it, never across the look-up
    boost::asio::any_io_executor executor_;  // empty once the answer was handed over or forgotten
    std::function<void(NameLookupResult)> deliver_;
};

}  // namespace vyr
