#pragma once
// The TCP connection to a TNC. Reading and writing use separate halves: the
// receive task owns the asio socket (async reads); commands, timers and the
// beacon write synchronously through a TncWriter on a duplicate of its fd,
// under the Connection's lock, so the two never share a socket object.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vyr {

// The write half. Every write is bounded by a deadline, so a TNC that stops
// reading makes the write fail instead of freezing the station. Destroying a
// writer (or reset()) shuts the socket's sending direction.
class TncWriter {
public:
    static constexpr std::chrono::milliseconds default_deadline{5000};

    TncWriter() = default;
    // Takes ownership of `fd`.
    explicit TncWriter(int fd, std::chrono::milliseconds deadline = default_deadline);
    ~TncWriter();
    TncWriter(TncWriter&& other) noexcept;
    TncWriter& operator=(TncWriter&& other) noexcept;
    TncWriter(const TncWriter&) = delete;
    TncWriter& operator=(const TncWriter&) = delete;

    bool is_open() const { return fd_ >= 0; }
    void set_deadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

    // Writes every byte, or answers the operating system's error text
    // ("Broken pipe (os error 32)"). A write that accepts no bytes, or one
    // that cannot finish within the deadline, is a failure.
    std::optional<std::string> write_all(std::span<const std::uint8_t> bytes);

    // Shuts the sending direction and closes the descriptor.
    void reset();

private:
    int fd_ = -1;
    std::chrono::milliseconds deadline_ = default_deadline;
};

struct TncStreams {
    boost::asio::ip::tcp::socket reader;
    TncWriter writer;
};

// What went wrong with a connect, as the sentence table needs it.
struct ConnectError {
    std::optional<int> os_error;  // errno of the failed socket call
    bool invalid_input = false;   // the address itself is unusable
    std::string text;             // the error's own text
};

// The operator sentence for a failed connect, detail in parentheses at the end.
std::string connect_error_sentence(const std::string& address, const std::string& kind, const ConnectError& error);

// The error text of an errno value, "Connection refused (os error 111)".
std::string os_error_text(int err);

// Resolves "host:port" and connects to the first address that answers, with
// TCP keep-alive (first probe after 10 s idle, then every 5 s). `kind` is the
// protocol label for the error sentences, "KISS" or "AGWPE". No time limit of
// its own: a TNC that never answers waits for the system to give up.
using TncConnectResult = std::variant<TncStreams, std::string>;
boost::asio::awaitable<TncConnectResult> connect_tnc_tcp(std::string address, std::string kind);

}  // namespace vyr
