#pragma once
// Background tasks: a coroutine whose steps never overlap (on a strand, or
// on a runtime run by one thread), owned by a handle that can
// abort it. Aborting sets a flag at once (so a task that is just taking a lock
// sees it) and cancels whatever the task is waiting on, so it ends at its next
// wait. Dropping a handle leaves the task running; nothing ever joins a task.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace vyr {

namespace detail {
struct TaskControl {
    std::atomic<bool> aborted{false};
    std::atomic<bool> finished{false};
    boost::asio::cancellation_signal signal;  // emitted only on `strand`
    boost::asio::any_io_executor strand;      // the task runs here
    boost::asio::any_io_executor base;        // the executor the task was spawned on
};
}  // namespace detail

class TaskHandle;

// What a running task knows about itself: whether it has been aborted and
// where it runs. Cheap to copy.
class TaskToken {
public:
    TaskToken() = default;
    explicit TaskToken(std::shared_ptr<detail::TaskControl> control) : control_(std::move(control)) {}

    // True once the owner has aborted the task. Checked after every lock the
    // task takes, so work queued behind a teardown does nothing.
    bool is_aborted() const { return control_ && control_->aborted.load(); }
    const boost::asio::any_io_executor& executor() const { return control_->strand; }
    // Whether `handle` is this task's own handle.
    bool owns(const TaskHandle& handle) const;

private:
    std::shared_ptr<detail::TaskControl> control_;
};

class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskControl> control) : control_(std::move(control)) {}

    // Sets the aborted flag before returning and cancels the task's current
    // wait on its strand. Safe from any thread, more than once, and on an
    // empty handle.
    void abort() const;
    bool is_aborted() const { return control_ && control_->aborted.load(); }
    // The coroutine has returned (normally, by abort, or by an exception).
    bool is_finished() const { return !control_ || control_->finished.load(); }
    bool valid() const { return static_cast<bool>(control_); }
    // The executor the task was spawned on (not its strand); tasks that
    // belong with this one are spawned there too. Empty for an empty handle.
    boost::asio::any_io_executor executor() const { return control_ ? control_->base : boost::asio::any_io_executor{}; }

private:
    friend class TaskToken;
    std::shared_ptr<detail::TaskControl> control_;
};

inline bool TaskToken::owns(const TaskHandle& handle) const { return control_ && handle.control_ == control_; }

// Aborts the task a held handle owns, if any, and forgets the handle.
inline void abort_and_clear(std::optional<TaskHandle>& handle) {
    if (handle) handle->abort();
    handle.reset();
}

using TaskBody = std::function<boost::asio::awaitable<void>(TaskToken)>;

// Starts `body` on `executor` when its handlers never overlap already (a
// strand, a runtime run by one thread), else on a new strand of it.
// Exceptions that leave the body end the task quietly.
TaskHandle spawn_task(const boost::asio::any_io_executor& executor, TaskBody body);

// Waits for `duration` unless the task is aborted first. True when the whole
// time passed, false when the task was aborted (before or during the wait);
// a task returns when it gets false.
boost::asio::awaitable<bool> task_sleep(TaskToken token, std::chrono::steady_clock::duration duration);

}  // namespace vyr
