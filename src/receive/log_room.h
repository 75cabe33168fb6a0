#pragma once
// A receive loop's answer to a full log queue: it reads nothing more until
// the log writer has made room, so the TNC's bytes wait in the socket (and
// TCP holds the TNC back) instead of frames' log entries being dropped. The
// writer never calls up: the loop looks again at short intervals, which
// costs nothing while the queue has room.
#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "station/task.h"

namespace vyr {

// How often a held-back loop looks whether the writer has made room.
inline constexpr std::chrono::milliseconds kLogRoomPoll{2};

// Waits while log_queue_full() (files/log_writer.h); false when the task is
// aborted. Loops ask log_queue_full() first, so a read with room costs no
// coroutine.
boost::asio::awaitable<bool> wait_for_log_room(const TaskToken& token);

}  // namespace vyr
