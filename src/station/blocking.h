#pragma once
// The one way to run blocking work (a file save with fsync, a log read, a
// board load) without holding a network thread: a small pool of threads
// that belongs to the runtime's io_context and is started at first use.
// The pool is joined, with the work already queued finished, when the
// context shuts down, so no save is lost at a normal exit.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vyr {

// Threads of each context's blocking pool: enough that one slow disk write
// does not queue a log read behind it, few enough to stay out of the way.
inline constexpr std::size_t kBlockingThreads = 2;

// Queues `job` on the blocking pool of `context`. Never waits. An exception
// that leaves the job is reported on standard error.
void post_blocking(boost::asio::execution_context& context, std::function<void()> job);

// Same, for the context that `executor` belongs to (a strand's too).
template <class Executor>
    requires(!std::is_base_of_v<boost::asio::execution_context, Executor>)
void post_blocking(const Executor& executor, std::function<void()> job) {
    post_blocking(boost::asio::query(executor, boost::asio::execution::context), std::move(job));
}

// Whether the pool of `context` has a job queued or running. Never waits.
bool blocking_busy(boost::asio::execution_context& context);

// Blocks the calling thread, which is never a network thread, until the
// pool of `context` has no job queued or running (the stop's wait for the
// saves under way, while the runtime still runs).
void wait_blocking_idle(boost::asio::execution_context& context);

namespace detail {
template <class Result>
struct BlockingOutcome {
    std::exception_ptr failure;
    std::optional<Result> value;
};

// Deliberately not a coroutine: g++ 12 miscompiles init-captures of lambdas
// made inside one.
template <class Result, class Fn>
boost::asio::awaitable<BlockingOutcome<Result>> start_blocking(Fn fn) {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(BlockingOutcome<Result>)>(
        [](auto handler, Fn work) {
            // Tracked, so a context run without a work guard (a test's)
            // waits for the answer instead of running out of work.
            auto back = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                            boost::asio::execution::outstanding_work.tracked);
            // std::function needs a copyable job; the handler is move-only.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            post_blocking(back, [shared, back, work = std::move(work)]() mutable {
                BlockingOutcome<Result> outcome;
                try {
                    outcome.value.emplace(work());
                } catch (...) {
                    outcome.failure = std::current_exception();
                }
                boost::asio::post(back, [shared, outcome = std::move(outcome)]() mutable {
                    std::move (*shared)(std::move(outcome));
                });
            });
        },
        boost::asio::use_awaitable, std::move(fn));
}
}  // namespace detail

// Runs `fn()` on the blocking pool of the awaiting coroutine's context and
// resumes the coroutine on its own executor (its strand) with the result;
// an exception from `fn` is rethrown there. `fn` may refer to the awaiting
// coroutine's locals: it has finished before the coroutine resumes.
template <class Fn, class Result = std::invoke_result_t<Fn&>>
boost::asio::awaitable<Result> run_blocking(Fn fn) {
    static_assert(!std::is_void_v<Result> && !std::is_reference_v<Result>,
                  "run_blocking needs a function that returns a value");
    auto outcome = co_await detail::start_blocking<Result>(std::move(fn));
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.value);
}

}  // namespace vyr
