/*
 * Resolves host names on detached threads, limited by one program-wide count. A start takes a
 * place in the count, runs the look-up on its thread, and posts the answer to the dial's executor.
 * The answer and forget() meet under the mutex, and whichever comes first empties the executor,
 * which turns the other into a no-op.
 */
#include "station/name_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>

namespace vyr {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::atomic<std::size_t> lookups_running{0};

// errno carries the reason only for EAI_SYSTEM; for other codes err is ignored.
std::string lookup_failure(int eai, int err) {
    const auto reason = eai == EAI_SYSTEM ? std::generic_category().message(err) : std::string(::gai_strerror(eai));
    return "failed to lookup address information: " + reason;
}

// Check and increment are one atomic step, so racing starts cannot pass the limit: with 7 running
// one more gets in, with 8 the call returns false.
bool take_lookup_place() {
    auto running = lookups_running.load();
    do {
        if (running >= PendingLookup::max_running) return false;
    } while (!lookups_running.compare_exchange_weak(running, running + 1));
    return true;
}

}  // namespace

NameLookupResult system_name_lookup(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int eai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (eai != 0) return lookup_failure(eai, errno);
    std::vector<tcp::endpoint> endpoints;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        // Only these two families fit the endpoint's storage, which the raw copy below relies on.
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        tcp::endpoint endpoint;
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoint.resize(entry->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    ::freeaddrinfo(found);
    return endpoints;
}

NameLookupResult lookups_busy() { return lookup_failure(EAI_AGAIN, 0); }

std::shared_ptr<PendingLookup> PendingLookup::start(NameLookup lookup, std::string host, std::string port,
                                                    asio::any_io_executor executor,
                                                    std::function<void(NameLookupResult)> deliver) {
    // Taken before the thread exists, so every later way out has to give the place back exactly
    // once.
    if (!take_lookup_place()) return nullptr;
    std::shared_ptr<PendingLookup> pending(new PendingLookup(std::move(executor), std::move(deliver)));
    try {
        // Detached: a look-up cannot be stopped, and its dial must not wait
        // for it. What the thread uses it owns; its place is given back only
        // once it has done with the pending look-up.
        std::thread([pending, lookup = std::move(lookup), host = std::move(host), port = std::move(port)] {
            pending->answer(lookup(host, port));
            lookups_running.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        // The thread never started, so its own decrement will not run.
        lookups_running.fetch_sub(1);
        return nullptr;
    }
    return pending;
}

std::size_t PendingLookup::running() { return lookups_running.load(); }

void PendingLookup::answer(NameLookupResult result) {
    std::lock_guard lock(mutex_);
    // Empty after forget(): the answer is dropped, though the thread still frees its place.
    if (!executor_) return;
    asio::post(std::exchange(executor_, {}),
               [deliver = std::exchange(deliver_, {}), result = std::move(result)]() mutable { deliver(std::move(result)); });
}

// Waits on the mutex if answer() is posting at that moment, so the executor is not in use once
// this returns.
void PendingLookup::forget() {
    std::lock_guard lock(mutex_);
    executor_ = {};
    deliver_ = {};
}

}  // namespace vyr
