#pragma once
// Blocking work a test runs by hand: a link given `poster()` as its
// post_blocking leaves its file writes here until the test runs them.
#include <deque>
#include <mutex>

#include "app/blocking_work.h"

namespace vyr::test {

class HeldWork {
public:
    PostBlocking poster() {
        return [this](BlockingWork work) {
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
        std::deque<BlockingWork> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
    }

private:
    std::mutex mutex_;
    std::deque<BlockingWork> jobs_;
};

}  // namespace vyr::test
