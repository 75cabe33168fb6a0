// Carries one software TNC's transmitted audio to the other one's UDP audio
// input, standing in for the radio channel between them. The sound library
// hands a whole transmission over at once through our standard input; we
// quieten it (full-scale samples read back as "too loud"), pace it so the
// receiver's socket buffer does not overflow, and follow every burst with
// silence, because the receiver only lets go of its carrier detect while
// samples keep arriving.
//
// usage: vyr_audio_forward UDP_PORT [SAMPLE_RATE [SPEED_UP]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t max_datagram = 2000;     // the receiver reads at most this much at once
constexpr double burst_allowance = 48 * 1024;  // bytes sent without pacing
constexpr int quiet_after_ms = 30;             // no input this long ends a burst
constexpr int silence_ms = 100;

class PacedSender {
public:
    PacedSender(int fd, sockaddr_in to, double bytes_per_second)
        : fd_(fd), to_(to), rate_(bytes_per_second), last_(std::chrono::steady_clock::now()) {}

    void send(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const std::size_t n = std::min(size, max_datagram);
            wait_for(static_cast<double>(n));
            ::sendto(fd_, data, n, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
            data += n;
            size -= n;
        }
    }

private:
    void wait_for(double bytes) {
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            tokens_ = std::min(burst_allowance, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
            last_ = now;
            if (tokens_ >= bytes) break;
            std::this_thread::sleep_for(std::chrono::duration<double>((bytes - tokens_) / rate_));
        }
        tokens_ -= bytes;
    }

    int fd_;
    sockaddr_in to_;
    double rate_;
    double tokens_ = burst_allowance;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The sound library starts us from inside the TNC, so we hold copies of
    // its listening sockets; a restarted TNC could not bind them again.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);

    const int port = std::atoi(argv[1]);
    const int rate = argc > 2 ? std::atoi(argv[2]) : 44100;
    const int speed_up = argc > 3 ? std::atoi(argv[3]) : 10;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || port <= 0 || rate <= 0 || speed_up <= 0) return 2;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    PacedSender sender(fd, to, 2.0 * rate * speed_up);

    const std::vector<std::uint8_t> silence(static_cast<std::size_t>(rate) * 2 * silence_ms / 1000, 0);
    std::vector<std::uint8_t> buf(65536);
    std::size_t held = 0;  // an odd byte waiting for its sample's other half
    bool in_burst = false;
    for (;;) {
        pollfd p{0, POLLIN, 0};
        const int ready = ::poll(&p, 1, in_burst ? quiet_after_ms : -1);
        if (ready == 0) {
            sender.send(silence.data(), silence.size());
            in_burst = false;
            continue;
        }
        const auto n = ::read(0, buf.data() + held, buf.size() - held);
        if (n <= 0) break;
        const std::size_t total = held + static_cast<std::size_t>(n);
        const std::size_t whole = total & ~std::size_t{1};
        for (std::size_t i = 0; i < whole; i += 2) {
            std::int16_t s;
            std::memcpy(&s, &buf[i], 2);
            s = static_cast<std::int16_t>(s / 4);
            std::memcpy(&buf[i], &s, 2);
        }
        sender.send(buf.data(), whole);
        held = total - whole;
        if (held) buf[0] = buf[whole];
        in_burst = true;
    }
    if (in_burst) sender.send(silence.data(), silence.size());
    return 0;
}
