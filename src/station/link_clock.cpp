/*
 * Provides the real link clock, pairing steady_clock readings with task_sleep waits.
 */
#include "station/link_clock.h"

namespace vyr {

namespace {

class SteadyLinkClock final : public LinkClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    boost::asio::awaitable<bool> sleep(TaskToken token, Duration duration) override {
        co_return co_await task_sleep(std::move(token), duration);
    }
};

}  // namespace

// Built once, on the first call, even when threads race; it holds no state of its own.
LinkClockPtr steady_link_clock() {
    static const LinkClockPtr clock = std::make_shared<SteadyLinkClock>();
    return clock;
}

}  // namespace vyr
