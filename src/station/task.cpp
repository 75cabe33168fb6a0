#include "station/task.h"

#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "station/serial_executor.h"

namespace vyr {

namespace asio = boost::asio;

void TaskHandle::abort() const {
    if (!control_) return;
    if (control_->aborted.exchange(true)) return;
    // The signal is not thread-safe: emit it where the task runs.
    asio::post(control_->strand, [control = control_] {
        control->signal.emit(asio::cancellation_type::terminal);
    });
}

namespace {

asio::awaitable<void> run_body(std::shared_ptr<detail::TaskControl> control, TaskBody body) {
    if (!control->aborted.load()) co_await body(TaskToken(control));
}

}  // namespace

TaskHandle spawn_task(const asio::any_io_executor& executor, TaskBody body) {
    auto control = std::make_shared<detail::TaskControl>();
    control->base = executor;
    // A task spawned where handlers already run one at a time (a link's
    // strand, the one-thread runtime) runs right there: a strand of its own
    // around that would add a hop through the scheduler to every wake-up.
    control->strand = serial_executor(executor);
    // Posted, never run inline: the spawner may hold a lock the task's first
    // step takes.
    asio::post(control->strand, [control, body = std::move(body)]() mutable {
        asio::co_spawn(control->strand, run_body(control, std::move(body)),
                       asio::bind_cancellation_slot(control->signal.slot(),
                                                    [control](std::exception_ptr) { control->finished = true; }));
    });
    return TaskHandle(control);
}

asio::awaitable<bool> task_sleep(TaskToken token, std::chrono::steady_clock::duration duration) {
    if (token.is_aborted()) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec && !token.is_aborted();
}

}  // namespace vyr
