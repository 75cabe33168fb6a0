#pragma once
// A link clock that only moves when the test steps it. A timer task that
// sleeps on it registers its deadline and waits; `advance` wakes every task
// whose deadline has come, in deadline order, on the task's own strand. So
// a timing test waits for a timer to be armed (`wait_for_sleepers`), steps
// past its deadline and looks at what the task did, with no real waiting
// and nothing a loaded machine can make late.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "station/link_clock.h"

namespace vyr::test {

class ManualClock final : public LinkClock {
public:
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    boost::asio::awaitable<bool> sleep(TaskToken token, Duration duration) override {
        namespace asio = boost::asio;
        if (token.is_aborted()) co_return false;
        auto sleeper = std::make_shared<Sleeper>(co_await asio::this_coro::executor, token);
        {
            std::lock_guard lock(mutex_);
            sleeper->due = now_ + duration;
            if (duration <= Duration::zero()) sleeper->woken = true;
            else sleepers_.push_back(sleeper);  // weak: the timer lives and dies with its task
        }
        if (!sleeper->woken) {
            // Woken by `advance` (which cancels the wait) or by the task's abort.
            co_await sleeper->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        forget(sleeper);
        co_return sleeper->woken.load() && !token.is_aborted();
    }

    // Moves the time on and wakes every sleeper whose deadline it reaches.
    void advance(Duration step) {
        std::vector<std::shared_ptr<Sleeper>> due;
        {
            std::lock_guard lock(mutex_);
            now_ += step;
            for (auto it = sleepers_.begin(); it != sleepers_.end();) {
                auto sleeper = it->lock();
                if (!sleeper) {
                    it = sleepers_.erase(it);
                } else if (sleeper->due <= now_) {
                    due.push_back(std::move(sleeper));
                    it = sleepers_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->due < b->due; });
        for (auto& s : due) {
            s->woken = true;
            boost::asio::post(s->timer.get_executor(), [s] { s->timer.cancel(); });
        }
    }

    // Tasks now waiting on this clock; an aborted one no longer counts,
    // though it may not have left yet.
    std::size_t sleepers() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(), [](const auto& weak) {
            const auto s = weak.lock();
            return s && !s->token.is_aborted();
        }));
    }

    // Waits (in real time, up to `limit`) until at least `count` tasks sleep
    // on the clock, so a step is not taken before the timer it is meant for
    // is armed.
    bool wait_for_sleepers(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (sleepers() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    struct Sleeper {
        Sleeper(const boost::asio::any_io_executor& executor, TaskToken t)
            : timer(executor, std::chrono::steady_clock::time_point::max()), token(std::move(t)) {}
        boost::asio::steady_timer timer;
        TaskToken token;
        TimePoint due{};
        std::atomic<bool> woken{false};
    };

    void forget(const std::shared_ptr<Sleeper>& sleeper) {
        std::lock_guard lock(mutex_);
        std::erase_if(sleepers_, [&](const auto& weak) {
            const auto s = weak.lock();
            return !s || s == sleeper;
        });
    }

    mutable std::mutex mutex_;
    TimePoint now_ = std::chrono::steady_clock::now();
    std::vector<std::weak_ptr<Sleeper>> sleepers_;
};

}  // namespace vyr::test
