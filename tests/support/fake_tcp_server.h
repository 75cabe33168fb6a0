#pragma once
// A fake TNC for integration tests: a TCP server on 127.0.0.1 (port 0, so
// tests run in parallel) that accepts any number of clients, records the
// bytes and frames each one sends, and lets the test send bytes, close a
// client or stop reading. One background thread serves everything; it stops
// with the object.
//
// `Deframer` cuts one client's byte stream into frames with its own small
// code, independent of the station's, so a framing fault in the station
// shows up here. It provides `using Frame = ...;` and
// `void feed(std::span<const std::uint8_t>, std::vector<Frame>& out)`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/patience.h"

namespace vyr::test {

using ByteVec = std::vector<std::uint8_t>;

template <typename Deframer>
class FakeTcpServer {
public:
    using Frame = typename Deframer::Frame;
    static constexpr std::chrono::milliseconds default_wait{5000};

    // `receive_buffer` > 0 shrinks the socket receive buffer of accepted
    // clients, so a test that pauses reading fills the station's send path fast.
    explicit FakeTcpServer(int receive_buffer = 0) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) std::abort();
        int on = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (receive_buffer > 0)
            ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
        if (::listen(listen_fd_, 16) != 0) std::abort();
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeTcpServer() {
        stop_ = true;
        thread_.join();
        for (auto& c : clients_)
            if (c.fd >= 0) ::close(c.fd);
        ::close(listen_fd_);
    }

    FakeTcpServer(const FakeTcpServer&) = delete;
    FakeTcpServer& operator=(const FakeTcpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    std::string address() const { return host() + ":" + std::to_string(port_); }

    std::size_t client_count() const {
        std::lock_guard lock(mutex_);
        return clients_.size();
    }
    bool wait_for_clients(std::size_t n, std::chrono::milliseconds timeout = default_wait) {
        return wait_until([&] { return clients_.size() >= n; }, timeout);
    }

    // Client -1 is the most recently accepted one.
    ByteVec received(int client = -1) const {
        std::lock_guard lock(mutex_);
        const auto* c = find(client);
        return c ? c->bytes : ByteVec{};
    }
    std::vector<Frame> frames(int client = -1) const {
        std::lock_guard lock(mutex_);
        const auto* c = find(client);
        return c ? c->frames : std::vector<Frame>{};
    }
    // When each of those frames was read, in the same order: a frame cut
    // from a read is stamped with the moment the read returned.
    std::vector<std::chrono::steady_clock::time_point> arrivals(int client = -1) const {
        std::lock_guard lock(mutex_);
        const auto* c = find(client);
        return c ? c->arrivals : std::vector<std::chrono::steady_clock::time_point>{};
    }
    // The frames once at least n have arrived; what has arrived at the timeout otherwise.
    std::vector<Frame> wait_for_frames(std::size_t n, int client = -1,
                                       std::chrono::milliseconds timeout = default_wait) {
        wait_until(
            [&] {
                const auto* c = find(client);
                return c && c->frames.size() >= n;
            },
            timeout);
        return frames(client);
    }
    // The frames after the first `first`, once there is at least one (or
    // none at the timeout): for a test that follows a long exchange without
    // copying it all at every look.
    std::vector<Frame> frames_after(std::size_t first, std::chrono::milliseconds timeout, int client = -1) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] {
            const auto* c = find(client);
            return c && c->frames.size() > first;
        });
        const auto* c = find(client);
        if (!c || c->frames.size() <= first) return {};
        return std::vector<Frame>(c->frames.begin() + static_cast<std::ptrdiff_t>(first), c->frames.end());
    }
    // The station closed its sending direction (or the whole socket).
    bool wait_for_eof(int client = -1, std::chrono::milliseconds timeout = default_wait) {
        return wait_until(
            [&] {
                const auto* c = find(client);
                return c && c->eof;
            },
            timeout);
    }

    // Sends raw bytes to a client, blocking until all are written.
    bool send(std::span<const std::uint8_t> bytes, int client = -1) {
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            const auto* c = find(client);
            if (!c) return false;
            fd = c->fd;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool send(std::initializer_list<std::uint8_t> bytes, int client = -1) {
        return send(std::span<const std::uint8_t>(bytes.begin(), bytes.size()), client);
    }

    // Closes the client's socket, as a TNC that goes away.
    void close_client(int client = -1) {
        std::lock_guard lock(mutex_);
        auto* c = find(client);
        if (c && c->fd >= 0) {
            ::shutdown(c->fd, SHUT_RDWR);
            c->closed = true;
        }
    }

    // While paused the server reads nothing, so the station's writes back up.
    void pause_reading(bool paused) { paused_ = paused; }

private:
    struct Client {
        int fd = -1;
        ByteVec bytes;
        std::vector<Frame> frames;
        std::vector<std::chrono::steady_clock::time_point> arrivals;  // one per frame
        Deframer deframer;
        bool eof = false;
        bool closed = false;
    };

    const Client* find(int client) const {
        if (clients_.empty()) return nullptr;
        const auto i = client < 0 ? clients_.size() - 1 : static_cast<std::size_t>(client);
        return i < clients_.size() ? &clients_[i] : nullptr;
    }
    Client* find(int client) { return const_cast<Client*>(std::as_const(*this).find(client)); }

    template <typename Pred>
    bool wait_until(Pred pred, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience(timeout), pred);
    }

    void serve() {
        std::uint8_t buf[65536];
        while (!stop_) {
            std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                if (!paused_)
                    for (auto& c : clients_)
                        if (!c.eof && !c.closed) fds.push_back({c.fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard lock(mutex_);
                    clients_.push_back(Client{});
                    clients_.back().fd = fd;
                    changed_.notify_all();
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const auto n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                const auto read_at = std::chrono::steady_clock::now();
                std::lock_guard lock(mutex_);
                for (auto& c : clients_) {
                    if (c.fd != fds[i].fd) continue;
                    if (n <= 0) {
                        c.eof = true;
                    } else {
                        const std::span<const std::uint8_t> got(buf, static_cast<std::size_t>(n));
                        c.bytes.insert(c.bytes.end(), got.begin(), got.end());
                        c.deframer.feed(got, c.frames);
                        c.arrivals.resize(c.frames.size(), read_at);
                    }
                }
                changed_.notify_all();
            }
        }
    }

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Client> clients_;
    std::thread thread_;
};

}  // namespace vyr::test
