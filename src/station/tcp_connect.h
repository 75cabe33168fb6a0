#pragma once
// The TCP connection to a TNC: one socket object, shared by the receive task
// (async reads) and the link's TncWriter (commands, timers and the beacon
// write through it), so the reactor watches the socket once.
#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "station/name_lookup.h"
#include "station/tnc_writer.h"

namespace vyr {

struct TncStreams {
    std::shared_ptr<boost::asio::ip::tcp::socket> reader;  // for the receive task
    TncWriter writer;                                       // on the same socket
};

// What went wrong with a connect, as the sentence table needs it.
struct ConnectError {
    std::optional<int> os_error;  // errno of the failed socket call
    bool invalid_input = false;   // the address itself is unusable
    std::string text;             // the error's own text
};

// The operator sentence for a failed connect, detail in parentheses at the end.
std::string connect_error_sentence(const std::string& address, const std::string& kind, const ConnectError& error);

// A new strand on the runtime under `executor` (which may itself be a
// strand, such as the one of the HTTP connection that asked for a link): a
// link's socket, writer and tasks all run on one strand of their own. A
// runtime run by one thread is handed back as it is: it is a strand already.
boost::asio::any_io_executor new_link_strand(const boost::asio::any_io_executor& executor);

// A place among the dials in flight. Each dial holds one until it ends, so
// a flood of connects to a host that never answers the handshake holds a
// few sockets for a few seconds instead of every descriptor for the two
// minutes the system waits.
class DialPermit {
public:
    // Dials that may wait for a TNC at once, in the whole program.
    static constexpr std::size_t max_in_flight = 8;

    // A free place, or nothing when every place is taken.
    static std::optional<DialPermit> take();
    // The places taken now.
    static std::size_t in_flight();

    DialPermit(DialPermit&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    DialPermit& operator=(DialPermit&& other) noexcept;
    DialPermit(const DialPermit&) = delete;
    DialPermit& operator=(const DialPermit&) = delete;
    ~DialPermit();

private:
    DialPermit() = default;
    bool held_ = true;
};

// The answer of a connect that found every place taken.
std::string dial_refused_sentence(const std::string& address, const std::string& kind);

// How long a dial may take, the name look-up and the TCP handshake
// together, before it is answered with the "No answer from" sentence.
inline constexpr std::chrono::milliseconds default_dial_deadline{10000};

// Resolves "host:port" and connects to the first address that answers, with
// TCP keep-alive (first probe after 10 s idle, then every 5 s) and each write
// sent at once (TCP_NODELAY). `kind` is the protocol label for the error
// sentences, "KISS" or "AGWPE". An address literal is used as it is; a name
// is looked up by `lookup` on a thread of its own (PendingLookup), so no
// other dial waits for it. The whole dial, look-up included, ends by
// `deadline` (a TNC or a name server that never answers is given up then,
// not when the system gives up); `permit` is released when it ends. The
// socket and the writer live on `link_strand`; when it is empty, on a new
// link strand of the calling coroutine's runtime.
using TncConnectResult = std::variant<TncStreams, std::string>;
boost::asio::awaitable<TncConnectResult> connect_tnc_tcp(DialPermit permit, std::string address, std::string kind,
                                                         boost::asio::any_io_executor link_strand = {},
                                                         std::chrono::milliseconds deadline = default_dial_deadline,
                                                         NameLookup lookup = system_name_lookup);

}  // namespace vyr
