#pragma once
// When a receive loop (KISS or AGWPE) finds its TNC stream ended or failing.
// The first two failures in a row pause and read again; the third reports
// the link lost (mark_tnc_lost).
// The link stays listed with its sessions until the operator disconnects.
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "station/event_sink.h"
#include "station/state.h"
#include "station/task.h"

namespace vyr {

struct TncRead {
    boost::system::error_code ec;  // set, or n == 0, when the read failed or the stream ended
    std::size_t n = 0;
};

// One read of the receive loops. `after_failure` (the previous read failed)
// makes it look without waiting first, so a stream that has ended is seen to
// fail again instead of waiting for data that never comes.
boost::asio::awaitable<TncRead> read_tnc_bytes(boost::asio::ip::tcp::socket& reader, boost::asio::mutable_buffer buffer,
                                               bool after_failure);

enum class AfterReadFailure { ReadAgain, End };

// Marks the link not connected, gives its board users' seats back, drops
// its writer and raises "tnc-disconnected" {"id"}: the end of every way a
// link is lost. The caller holds the link's lock and has checked that its
// task was not aborted (a teardown expects no event from it).
void mark_tnc_lost(Connection& conn, const EventSinkPtr& sink, const std::string& id);

// `failures` is the loop's count of consecutive failed reads; it is
// incremented here and reset by the loop on every byte read. `pause` is the
// link's read_retry_pause. An aborted task ends without any effect.
boost::asio::awaitable<AfterReadFailure> on_tnc_closed(TaskToken token, ConnectionRef conn, EventSinkPtr sink,
                                                        std::string id, std::uint32_t& failures,
                                                        std::chrono::milliseconds pause);

}  // namespace vyr
