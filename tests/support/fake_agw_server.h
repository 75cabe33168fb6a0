#pragma once
// A fake AGWPE server for integration tests: a TCP server on 127.0.0.1
// (port 0, so tests run in parallel) that accepts clients, records the AGWPE
// frames each one sends and lets the test send frames or raw bytes, or close
// the client. One background thread serves everything; it stops with the
// object.
//
// Frames are cut and built by its own small code, independent of the
// station's, so a layout fault in the station shows up here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vyr::test {

struct FakeAgwFrame {
    std::uint8_t port = 0;
    std::uint8_t kind = 0;
    std::uint8_t pid = 0;
    std::string from;  // call field up to its first NUL
    std::string to;
    std::vector<std::uint8_t> data;
    std::uint32_t user = 0;
    std::vector<std::uint8_t> wire;  // the whole frame as received

    std::string text() const { return std::string(data.begin(), data.end()); }
};

// A frame as an AGWPE server sends it: 36-byte header, little-endian DataLen.
inline std::vector<std::uint8_t> agw_server_frame(char kind, std::string_view from, std::string_view to,
                                                  std::string_view data, std::uint8_t pid = 0xF0) {
    std::vector<std::uint8_t> out(36 + data.size(), 0);
    out[4] = static_cast<std::uint8_t>(kind);
    out[6] = pid;
    std::copy_n(from.begin(), std::min<std::size_t>(from.size(), 10), out.begin() + 8);
    std::copy_n(to.begin(), std::min<std::size_t>(to.size(), 10), out.begin() + 18);
    const auto n = static_cast<std::uint32_t>(data.size());
    out[28] = static_cast<std::uint8_t>(n);
    out[29] = static_cast<std::uint8_t>(n >> 8);
    out[30] = static_cast<std::uint8_t>(n >> 16);
    out[31] = static_cast<std::uint8_t>(n >> 24);
    std::copy(data.begin(), data.end(), out.begin() + 36);
    return out;
}

class FakeAgwServer {
public:
    static constexpr std::chrono::milliseconds default_wait{5000};

    FakeAgwServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) std::abort();
        int on = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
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

    ~FakeAgwServer() {
        stop_ = true;
        thread_.join();
        for (auto& c : clients_)
            if (c.fd >= 0) ::close(c.fd);
        ::close(listen_fd_);
    }

    FakeAgwServer(const FakeAgwServer&) = delete;
    FakeAgwServer& operator=(const FakeAgwServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }

    bool wait_for_clients(std::size_t n, std::chrono::milliseconds timeout = default_wait) {
        return wait_until([&] { return clients_.size() >= n; }, timeout);
    }

    // Client -1 is the most recently accepted one.
    std::vector<FakeAgwFrame> frames(int client = -1) const {
        std::lock_guard lock(mutex_);
        const auto* c = find(client);
        return c ? c->frames : std::vector<FakeAgwFrame>{};
    }
    // The frames once at least n have arrived; what has arrived at the timeout otherwise.
    std::vector<FakeAgwFrame> wait_for_frames(std::size_t n, int client = -1,
                                              std::chrono::milliseconds timeout = default_wait) {
        wait_until(
            [&] {
                const auto* c = find(client);
                return c && c->frames.size() >= n;
            },
            timeout);
        return frames(client);
    }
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
    bool send_frame(char kind, std::string_view from, std::string_view to, std::string_view data = {},
                    std::uint8_t pid = 0xF0, int client = -1) {
        return send(agw_server_frame(kind, from, to, data, pid), client);
    }

    // Closes the client's socket, as a server that goes away.
    void close_client(int client = -1) {
        std::lock_guard lock(mutex_);
        auto* c = find(client);
        if (c && c->fd >= 0) {
            ::shutdown(c->fd, SHUT_RDWR);
            c->closed = true;
        }
    }

private:
    struct Client {
        int fd = -1;
        std::vector<std::uint8_t> pending;
        std::vector<FakeAgwFrame> frames;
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
        return changed_.wait_for(lock, timeout, pred);
    }

    static std::uint32_t u32(const std::uint8_t* p) {
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    static std::string call(const std::uint8_t* p) {
        const auto* end = std::find(p, p + 10, std::uint8_t{0});
        return std::string(p, end);
    }

    static void deframe(Client& c) {
        while (c.pending.size() >= 36) {
            const std::uint32_t len = u32(&c.pending[28]);
            if (c.pending.size() < 36 + static_cast<std::size_t>(len)) return;
            FakeAgwFrame f;
            const std::uint8_t* h = c.pending.data();
            f.port = h[0];
            f.kind = h[4];
            f.pid = h[6];
            f.from = call(h + 8);
            f.to = call(h + 18);
            f.user = u32(h + 32);
            f.data.assign(h + 36, h + 36 + len);
            f.wire.assign(h, h + 36 + len);
            c.frames.push_back(std::move(f));
            c.pending.erase(c.pending.begin(), c.pending.begin() + 36 + len);
        }
    }

    void serve() {
        std::uint8_t buf[65536];
        while (!stop_) {
            std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                for (auto& c : clients_)
                    if (!c.eof && !c.closed) fds.push_back({c.fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard lock(mutex_);
                    clients_.push_back(Client{fd, {}, {}, false, false});
                    changed_.notify_all();
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const auto n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                std::lock_guard lock(mutex_);
                for (auto& c : clients_) {
                    if (c.fd != fds[i].fd) continue;
                    if (n <= 0) {
                        c.eof = true;
                    } else {
                        c.pending.insert(c.pending.end(), buf, buf + n);
                        deframe(c);
                    }
                }
                changed_.notify_all();
            }
        }
    }

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Client> clients_;
    std::thread thread_;
};

}  // namespace vyr::test
