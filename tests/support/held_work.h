#pragma once
// Blocking work a test runs by hand: a link given `poster()` as its
// post_blocking leaves its file writes here until the test runs them.
#include <deque>
#include <functional>
#include <mutex>

namespace vyr::test {

class HeldWork {
public:
    std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> work) {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(work));
        };
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }
    // Runs the jobs waiting now, with no lock of the test's held.
    void run_all() {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace vyr::test
