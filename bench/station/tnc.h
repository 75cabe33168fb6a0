#pragma once
// The benchmark's KISS TNC on 127.0.0.1: one client (the program measured,
// or kissutil), frames sent one per TCP segment at a fixed rate, or all at
// once. Each frame carries its send time and sequence number in its text,
// "T<ns> #<seq>.", so a receiver can tell its latency and spot a loss.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ax25/ax25.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::bench {

using Clock = std::chrono::steady_clock;

inline std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One received UI frame, KISS-wrapped: a beacon of ordinary length.
inline std::vector<std::uint8_t> bench_frame(std::uint64_t seq, std::int64_t stamp_ns) {
    const auto text = "T" + std::to_string(stamp_ns) + " #" + std::to_string(seq) + ". QQ0BBB beacon, 144.800 MHz";
    return test::kiss_wrap(build_ui_frame("QQ0CCC", 0, "QQ0BBB", 0, text_bytes(text), {}));
}

// The marker of one frame in a receiver's text.
inline std::string seq_marker(std::uint64_t seq) { return "#" + std::to_string(seq) + "."; }

class BenchTnc {
public:
    BenchTnc() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
    }
    ~BenchTnc() {
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        if (discarder_.joinable()) discarder_.join();
        if (client_ >= 0) ::close(client_);
        if (listener_ >= 0) ::close(listener_);
    }
    BenchTnc(const BenchTnc&) = delete;
    BenchTnc& operator=(const BenchTnc&) = delete;

    unsigned short port() const { return port_; }

    bool accept_client(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return false;
        client_ = ::accept(listener_, nullptr, nullptr);
        int one = 1;
        if (client_ >= 0) ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return client_ >= 0;
    }

    // Frames first .. first+count-1, each stamped as it leaves, at `rate`
    // frames per second on a fixed schedule (a late frame does not shift
    // the ones after it).
    bool send_paced(std::uint64_t first, std::uint64_t count, double rate) {
        const auto start = Clock::now();
        for (std::uint64_t i = 0; i < count; ++i) {
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * i / rate)));
            if (!send_all(bench_frame(first + i, now_ns()))) return false;
        }
        return true;
    }

    // Frames first .. first+count-1 back to back, all stamped now, made
    // before a burst so that its timing starts with its first byte.
    static std::vector<std::uint8_t> burst_stream(std::uint64_t first, std::uint64_t count) {
        std::vector<std::uint8_t> stream;
        const auto stamp = now_ns();
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto frame = bench_frame(first + i, stamp);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        return stream;
    }

    // Reads and drops what the program sends (a board's answers), so its
    // writer never waits for this TNC.
    void discard_replies() {
        discarder_ = std::thread([fd = client_] {
            char buffer[65536];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        });
    }

    // KISS bytes as they are, written as fast as the socket takes them.
    bool send_all(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int listener_ = -1;
    int client_ = -1;
    unsigned short port_ = 0;
    std::thread discarder_;
};

}  // namespace vyr::bench
