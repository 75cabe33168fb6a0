// Carries one software TNC's transmitted audio to the other one's UDP audio
// input, standing in for the radio channel between them. The sound library
// hands a whole transmission over at once through our standard input; we
// quieten it (full-scale samples read back as "too loud"), pace it so the
// receiver's socket buffer does not overflow, and follow every burst with
// silence, because the receiver only lets go of its carrier detect while
// samples keep arriving. A lossy channel drops a fraction of the datagrams
// (each one in turn is lost with that chance, drawn from a seeded
// generator); the time a lost datagram would have taken still passes.
//
// usage: vyr_audio_forward UDP_PORT [SAMPLE_RATE [SPEED_UP [LOSS [SEED]]]]
//   LOSS: the chance, 0 to 1, that a datagram is dropped (0 by default)
//   SEED: seeds the choice of the datagrams dropped (1 by default)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

constexpr std::size_t max_datagram = 2000;     // the receiver reads at most this much at once
constexpr double burst_allowance = 48 * 1024;  // bytes sent without pacing
constexpr int quiet_after_ms = 30;             // no input this long ends a burst
constexpr int silence_ms = 100;

class PacedSender {
public:
    PacedSender(int fd, sockaddr_in to, double bytes_per_second, double loss, unsigned seed)
        : fd_(fd), to_(to), rate_(bytes_per_second), last_(std::chrono::steady_clock::now()), random_(seed),
          lost_(loss) {}

    void send(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const std::size_t n = std::min(size, max_datagram);
            wait_for(static_cast<double>(n));
            if (!lost_(random_)) ::sendto(fd_, data, n, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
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
    std::mt19937 random_;
    std::bernoulli_distribution lost_;
};

// A number argument, or `fallback` when it is absent; false when it is not
// a whole number in its text.
template <typename T>
bool number_arg(int argc, char** argv, int index, T fallback, T& out) {
    out = fallback;
    if (argc <= index) return true;
    const std::string text = argv[index];
    try {
        std::size_t used = 0;
        if constexpr (std::is_floating_point_v<T>) out = static_cast<T>(std::stod(text, &used));
        else out = static_cast<T>(std::stol(text, &used));
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The sound library starts us from inside the TNC, so we hold copies of
    // its listening sockets; a restarted TNC could not bind them again.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);

    int port = 0, rate = 0, speed_up = 0;
    double loss = 0;
    long seed = 0;
    if (!number_arg(argc, argv, 1, 0, port) || !number_arg(argc, argv, 2, 44100, rate) ||
        !number_arg(argc, argv, 3, 10, speed_up) || !number_arg(argc, argv, 4, 0.0, loss) ||
        !number_arg(argc, argv, 5, 1L, seed))
        return 2;
    if (port <= 0 || port > 65535 || rate <= 0 || speed_up <= 0 || !(loss >= 0 && loss <= 1) || seed < 0) return 2;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 2;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    PacedSender sender(fd, to, 2.0 * rate * speed_up, loss, static_cast<unsigned>(seed));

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
