#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace vyr {

// The error text of an errno value, "Connection refused (os error 111)": a
// write's, and a dial's (station/tcp_connect.h).
std::string os_error_text(int err);

// The write half of a link: the one writer of its TNC socket. A write never
// blocks its caller (who usually holds the link's lock): the bytes go out at
// once when the socket has room, and otherwise join a bounded queue that a
// drain task on the link's strand empties. A queued batch that cannot be
// written within the deadline fails the writer for good and shuts the socket
// down both ways, so the receive task sees the stream end and the link goes
// through its ordinary link loss, once, instead of every frame waiting out
// its own deadline. Destroying a writer (or reset()) shuts the socket's
// sending direction and drops what is still queued.
//
// The writer shares the socket object with the link's receive task rather
// than writing to a duplicate of its descriptor: the reactor registers
// every socket object, and a duplicate would wake the network thread twice
// for each read. The socket closes when the last of the two lets go.
class TncWriter {
public:
    static constexpr std::chrono::milliseconds default_deadline{5000};
    static constexpr std::size_t queue_limit = 1 << 20;  // bytes waiting for the socket

    TncWriter() = default;
    // Writes to `socket`, which the receive task reads; the drain task runs
    // on the socket's executor (the link's strand).
    explicit TncWriter(std::shared_ptr<boost::asio::ip::tcp::socket> socket,
                       std::chrono::milliseconds deadline = default_deadline);
    ~TncWriter();
    TncWriter(TncWriter&& other) noexcept = default;
    TncWriter& operator=(TncWriter&& other) noexcept;
    TncWriter(const TncWriter&) = delete;
    TncWriter& operator=(const TncWriter&) = delete;

    bool is_open() const;
    void set_deadline(std::chrono::milliseconds deadline);

    // Sends or queues every byte without waiting, or answers an error text
    // at once: the operating system's ("Broken pipe (os error 32)"), a full
    // queue ("No buffer space available (os error 105)"), or the failure that
    // ended the writer ("Connection timed out (os error 110)" for a missed
    // deadline).
    std::optional<std::string> write(std::span<const std::uint8_t> bytes);

    // Bytes were written that the socket has not taken yet.
    bool has_queued() const;

    // A write failed and ended the writer (it shut the socket down both
    // ways): what reads the socket next finds the stream's end.
    bool failed() const;

    // Called on the writer's strand whenever the queue has been written out
    // after the socket had no room: a producer that waits for room (a long
    // answer of the board over AGWPE) goes on from here. Set once, before
    // anything is written.
    void on_drained(std::function<void()> handler);

    // Shuts the sending direction, drops the queue and stops the drain task.
    void reset();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// Gathers the writes its thread makes to TNC sockets while it lives into
// as few TCP segments as they fill, sent when it ends (the socket is corked
// at its first write). A receive loop keeps one for the handling of one
// read, so the frames that read caused leave together: a UA and the board's
// greeting in one segment, the RRs of a burst of polled frames in a few
// instead of one each. Every other write leaves at once (the TNC socket
// sets TCP_NODELAY). A write still answers at once, as without a batch.
// It must not live across a co_await (it would hold the frames back for
// the wait); one made while another lives on the same thread adds nothing.
class TncWriteBatch {
public:
    TncWriteBatch();
    ~TncWriteBatch();
    TncWriteBatch(const TncWriteBatch&) = delete;
    TncWriteBatch& operator=(const TncWriteBatch&) = delete;

private:
    bool gathering_;
};

}  // namespace vyr
