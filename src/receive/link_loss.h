#pragma once
// When a receive loop (KISS or AGWPE) finds its TNC stream ended or failing.
// The first two failures in a row pause and read again; the third means the
// TNC is lost, which the loop's link takes as one step (mark_tnc_lost, then
// every session takes the loss). The link stays listed with its sessions
// until the operator disconnects.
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

// A read failed or found the stream's end: whether that is the third failure
// in a row, when the TNC counts as lost; before that the loop pauses (the
// link's read_retry_pause) and reads again. `failures` is the loop's count
// of consecutive failed reads, reset by it on every byte read.
bool tnc_lost_after(std::uint32_t& failures);

// Marks the link not connected, gives its board users' seats back, drops
// its writer and raises "tnc-disconnected" {"id"}: the link's part of every
// way a TNC is lost. The caller holds the link's lock and has checked that
// its task was not aborted (a teardown expects no event from it).
void mark_tnc_lost(Connection& conn, const EventSinkPtr& sink, const std::string& id);

}  // namespace vyr
