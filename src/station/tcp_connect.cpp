#include "station/tcp_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "station/serial_executor.h"

namespace vyr {

namespace asio = boost::asio;
using asio::ip::tcp;

// ---- error sentences ------------------------------------------------------

namespace {

std::string blocked(const std::string& a, const std::string& k) {
    return "The system blocked the connection to " + a + " (" + k + ") — a firewall or security program is stopping it.";
}
std::string refused(const std::string& a, const std::string& k) {
    return "TNC not responding — nothing is listening at " + a + " (" + k +
           "). Check the port (KISS 8001, AGWPE 8000) and that the TNC software is running.";
}
std::string unreachable(const std::string& a, const std::string& k) {
    return "This computer can't reach " + a + " (" + k +
           ") — check the network connection and that the IP address is right.";
}
std::string not_available(const std::string& a, const std::string& k) {
    return "The address " + a + " isn't available on this computer (" + k + ") — check the TNC's IP.";
}
std::string unusable(const std::string& a, const std::string& k) {
    return a + " isn't a usable address for " + k + " — check the Host and Port fields.";
}
std::string no_answer(const std::string& a, const std::string& k) {
    return "No answer from " + a + " (" + k + ") — the TNC may be off, on a different IP, or blocked by a firewall.";
}
std::string cannot_look_up(const std::string& a) {
    return "“" + a + "” isn't an address this computer can look up — enter the TNC's IP directly, e.g. 192.168.1.20.";
}
std::string could_not_connect(const std::string& a, const std::string& k) {
    return "Could not connect to the TNC at " + a + " (" + k + ").";
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string choose_sentence(const std::string& a, const std::string& k, const ConnectError& e) {
    if (e.invalid_input) return unusable(a, k);
    if (e.os_error) {
        switch (*e.os_error) {
            case EACCES:
            case EPERM: return blocked(a, k);
            case ECONNREFUSED: return refused(a, k);
            case EHOSTUNREACH:
            case ENETUNREACH: return unreachable(a, k);
            case EADDRNOTAVAIL: return not_available(a, k);
            case EINVAL: return unusable(a, k);
            case ETIMEDOUT: return no_answer(a, k);
            default: break;
        }
    }
    const auto text = lower(e.text);
    if (text.find("lookup") != std::string::npos || text.find("name or service") != std::string::npos ||
        text.find("resolve") != std::string::npos)
        return cannot_look_up(a);
    if (e.os_error) {
        // Windows Sockets numbers, as a peer on that system reports them.
        switch (*e.os_error) {
            case 10013: return blocked(a, k);
            case 10051:
            case 10065: return unreachable(a, k);
            case 10060: return no_answer(a, k);
            case 10061: return refused(a, k);
            case 11001: return cannot_look_up(a);
            default: break;
        }
    }
    return could_not_connect(a, k);
}

}  // namespace

std::string connect_error_sentence(const std::string& address, const std::string& kind, const ConnectError& error) {
    const auto detail = error.os_error ? "os error " + std::to_string(*error.os_error) : error.text;
    return choose_sentence(address, kind, error) + " (" + detail + ")";
}

// ---- connecting -----------------------------------------------------------

namespace {

struct HostPort {
    std::string host;
    std::string port;
};

std::optional<HostPort> split_address(const std::string& address, ConnectError& error) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        error = {std::nullopt, true, "invalid socket address"};
        return std::nullopt;
    }
    HostPort hp{address.substr(0, colon), address.substr(colon + 1)};
    const bool digits = !hp.port.empty() && hp.port.size() <= 5 &&
                        std::all_of(hp.port.begin(), hp.port.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoul(hp.port) > 65535) {
        error = {std::nullopt, true, "invalid port value"};
        return std::nullopt;
    }
    if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']')
        hp.host = hp.host.substr(1, hp.host.size() - 2);
    return hp;
}

ConnectError from_system(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
        return {ec.value(), false, os_error_text(ec.value())};
    return {std::nullopt, false, ec.message()};
}

void set_keepalive(int fd) {
    // Failures are ignored: keep-alive only shortens the time to notice a
    // vanished TNC.
    int on = 1, idle = 10, interval = 5;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

}  // namespace

asio::any_io_executor new_link_strand(const asio::any_io_executor& executor) {
    // The strand is made on the bare runtime, never on a strand the caller
    // runs on, so links never queue behind each other or a browser request.
    // A runtime run by one thread is its own strand.
    return serial_executor(runtime_executor_of(executor));
}

namespace {

std::atomic<std::size_t> dials_in_flight{0};

// What the deadline cuts short: the wait for the look-up or the connect in
// progress. It lives as long as either the dial or the deadline's handler.
struct DialWatch {
    explicit DialWatch(const asio::any_io_executor& executor) : lookup_wake(executor), socket(executor) {}
    // However the dial ends, even with its runtime, the look-up's answer
    // goes nowhere.
    ~DialWatch() {
        if (lookup) lookup->forget();
    }
    asio::steady_timer lookup_wake;  // cancelled by the look-up's answer or the deadline
    std::shared_ptr<PendingLookup> lookup;
    std::optional<NameLookupResult> looked_up;
    tcp::socket socket;
    bool expired = false;
};

// The addresses of `host`: an address literal at once, a name from its
// look-up on a thread of its own, answered on the dial's strand. Nothing
// when the deadline passed first.
asio::awaitable<std::optional<NameLookupResult>> addresses_of(std::shared_ptr<DialWatch> watch, const HostPort& hp,
                                                              NameLookup lookup) {
    boost::system::error_code ec;
    const auto literal = asio::ip::make_address(hp.host, ec);
    if (!ec)
        co_return NameLookupResult(
            std::vector<tcp::endpoint>{{literal, static_cast<unsigned short>(std::stoul(hp.port))}});

    const auto executor = co_await asio::this_coro::executor;
    watch->lookup = PendingLookup::start(std::move(lookup), hp.host, hp.port, executor,
                                         [weak = std::weak_ptr<DialWatch>(watch)](NameLookupResult result) {
                                             const auto watch = weak.lock();
                                             if (!watch) return;
                                             watch->looked_up = std::move(result);
                                             watch->lookup_wake.cancel();
                                         });
    if (!watch->lookup) co_return lookups_busy();
    watch->lookup_wake.expires_at(asio::steady_timer::time_point::max());
    co_await watch->lookup_wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (watch->expired || !watch->looked_up) co_return std::nullopt;
    co_return std::move(*watch->looked_up);
}

// The dial itself, on the link's strand, where the deadline's handler and
// the look-up's answer run too, so none of them touch the watch at once.
// Always answers; the optional only lets co_spawn hand the result back.
asio::awaitable<std::optional<TncConnectResult>> dial_on_strand(HostPort hp, std::string address, std::string kind,
                                                                std::chrono::milliseconds deadline,
                                                                NameLookup lookup) {
    const auto executor = co_await asio::this_coro::executor;
    auto watch = std::make_shared<DialWatch>(executor);
    asio::steady_timer timer(executor, deadline);
    timer.async_wait([watch](const boost::system::error_code& ec) {
        if (ec) return;
        watch->expired = true;
        if (watch->lookup) watch->lookup->forget();
        watch->lookup_wake.cancel();
        boost::system::error_code ignored;
        watch->socket.close(ignored);
    });
    const auto timed_out = [&] {
        return connect_error_sentence(address, kind, {ETIMEDOUT, false, os_error_text(ETIMEDOUT)});
    };

    const auto found = co_await addresses_of(watch, hp, std::move(lookup));
    if (!found) co_return timed_out();
    if (const auto* text = std::get_if<std::string>(&*found))
        co_return connect_error_sentence(address, kind, {std::nullopt, false, *text});
    const auto& endpoints = std::get<std::vector<tcp::endpoint>>(*found);
    if (endpoints.empty())
        co_return connect_error_sentence(address, kind, {std::nullopt, true, "could not resolve to any address"});

    ConnectError error;
    for (const auto& endpoint : endpoints) {
        watch->socket = tcp::socket(executor);
        auto [cec] = co_await watch->socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
        if (watch->expired) co_return timed_out();
        if (cec) {
            error = from_system(cec);
            continue;
        }
        tcp::socket socket = std::move(watch->socket);
        timer.cancel();
        set_keepalive(socket.native_handle());
        // Frames written one right behind the other (a UA and the board's
        // greeting, the answer to a poll and the frame sent again) leave at
        // once: with Nagle's algorithm the second waited for the TNC's
        // delayed acknowledgement of the first, some 40 ms.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto shared = std::make_shared<tcp::socket>(std::move(socket));
        TncWriter writer(shared);
        co_return TncStreams{std::move(shared), std::move(writer)};
    }
    co_return connect_error_sentence(address, kind, error);
}

}  // namespace

std::optional<DialPermit> DialPermit::take() {
    auto in_flight = dials_in_flight.load();
    do {
        if (in_flight >= max_in_flight) return std::nullopt;
    } while (!dials_in_flight.compare_exchange_weak(in_flight, in_flight + 1));
    return DialPermit();
}

std::size_t DialPermit::in_flight() { return dials_in_flight.load(); }

DialPermit& DialPermit::operator=(DialPermit&& other) noexcept {
    if (this != &other) {
        if (held_) dials_in_flight.fetch_sub(1);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

DialPermit::~DialPermit() {
    if (held_) dials_in_flight.fetch_sub(1);
}

std::string dial_refused_sentence(const std::string& address, const std::string& kind) {
    return "Not dialling " + address + " (" + kind + "): " + std::to_string(DialPermit::max_in_flight) +
           " connects to TNCs are already waiting for an answer — try again in a few seconds.";
}

asio::awaitable<TncConnectResult> connect_tnc_tcp([[maybe_unused]] DialPermit permit, std::string address, std::string kind,
                                                  asio::any_io_executor link_strand, std::chrono::milliseconds deadline,
                                                  NameLookup lookup) {
    ConnectError error;
    const auto hp = split_address(address, error);
    if (!hp) co_return connect_error_sentence(address, kind, error);

    asio::any_io_executor executor = std::move(link_strand);
    if (!executor) {
        const auto caller = co_await asio::this_coro::executor;
        executor = new_link_strand(caller);
    }
    // `permit` is held by this frame, so its place is free again once the
    // dial has ended, whatever its outcome.
    co_return std::move(*co_await asio::co_spawn(
        executor, dial_on_strand(*hp, address, kind, deadline, std::move(lookup)), asio::use_awaitable));
}

}  // namespace vyr
