#pragma once
// Where a link's timer tasks (each session's, for T1, T2, the keep-alive and
// the SABM/DISC watch; the refused chat's pause) read the time and wait. The program
// runs them on the steady clock; a test hands the link a clock it steps by
// hand, so timer behaviour is checked without sleeping and without margins
// that a loaded machine can break.
#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "station/task.h"

namespace vyr {

class LinkClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~LinkClock() = default;
    virtual TimePoint now() const = 0;
    // As task_sleep: true when the whole time passed, false when the task
    // was aborted first.
    virtual boost::asio::awaitable<bool> sleep(TaskToken token, Duration duration) = 0;
};

using LinkClockPtr = std::shared_ptr<LinkClock>;

// The steady clock and task_sleep; one shared instance.
LinkClockPtr steady_link_clock();

}  // namespace vyr
