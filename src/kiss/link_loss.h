#pragma once
// When a receive loop (KISS or AGWPE) finds its TCP stream ended or failing.
// The first two failures in a row pause and read again; the third marks the
// link not connected, drops its writer and raises "tnc-disconnected" {"id"}.
// The link stays listed with its sessions until the operator disconnects.
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/event_sink.h"
#include "app/state.h"
#include "app/task.h"

namespace vyr {

enum class AfterReadFailure { ReadAgain, End };

// `failures` is the loop's count of consecutive failed reads; it is
// incremented here and reset by the loop on every byte read. `pause` is the
// link's read_retry_pause. An aborted task ends without any effect.
boost::asio::awaitable<AfterReadFailure> on_link_closed(TaskToken token, ConnectionRef conn, EventSinkPtr sink,
                                                        std::string id, std::uint32_t& failures,
                                                        std::chrono::milliseconds pause);

}  // namespace vyr
