/*
 * These tests check how blocking work is moved to a pool of threads that belongs to an io_context.
 * One way in is awaited: the task suspends, the job runs elsewhere, and its value or exception
 * comes back on the network thread. The other only queues a job, and its failure goes to stderr.
 * Destroying the context waits for queued jobs, and a separate wait lets a caller see the pool run
 * empty while the context lives on.
 */
#include "station/blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "station/runtime.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Runs `body` as a task on a strand of a one-thread runtime, as the program
// runs its connections, and returns what it reports.
template <class T>
T run_task(Runtime& runtime, std::function<asio::awaitable<T>()> body) {
    // The completion handler holds this promise by reference. That works because get() below
    // blocks until the handler has set it, even when the ten seconds have run out and the
    // expectation has already failed.
    std::promise<T> result;
    asio::co_spawn(asio::make_strand(runtime.context()), body,
                   [&result](std::exception_ptr failure, T value) {
                       // After an exception `value` is merely a default-constructed T, so the
                       // failure has to be looked at first.
                       if (failure)
                           result.set_exception(failure);
                       else
                           result.set_value(std::move(value));
                   });
    auto future = result.get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

TEST(BlockingPoolTest, RunsOffTheNetworkThreadAndResumesOnIt) {
    Runtime runtime(1);
    // The runtime has a single thread, so comparing thread ids is enough to tell the network
    // thread from the pool. With two threads a correct resume could show a different id.
    const auto threads = run_task<std::string>(runtime, []() -> asio::awaitable<std::string> {
        const auto network = std::this_thread::get_id();
        const auto worker = co_await run_blocking([] { return std::this_thread::get_id(); });
        std::string verdict = worker == network ? "ran on the network thread" : "ran off it";
        verdict += std::this_thread::get_id() == network ? ", resumed on it" : ", resumed elsewhere";
        co_return verdict;
    });
    EXPECT_EQ(threads, "ran off it, resumed on it");
}

TEST(BlockingPoolTest, AnExceptionReachesTheAwaitingTask) {
    Runtime runtime(1);
    const auto text = run_task<std::string>(runtime, []() -> asio::awaitable<std::string> {
        try {
            co_await run_blocking([]() -> int { throw std::runtime_error("disk full"); });
        } catch (const std::runtime_error& e) {
            co_return e.what();
        }
        co_return "no exception";
    });
    EXPECT_EQ(text, "disk full");
}

TEST(BlockingPoolTest, AWaitingJobDoesNotHoldTheOnlyNetworkThread) {
    // The job waits for a timer of the network thread: were it run there,
    // neither would ever finish.
    Runtime runtime(1);
    // The job waits at most 5 s, less than the 10 s allowed by run_task, so a job that did hold
    // the network thread would end as false instead of hanging the test.
    const bool released = run_task<bool>(runtime, []() -> asio::awaitable<bool> {
        auto gate = std::make_shared<std::promise<void>>();
        auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, 10ms);
        timer->async_wait([gate, timer](boost::system::error_code) { gate->set_value(); });
        auto opened = gate->get_future();
        // Capturing `opened` by reference is sound here: the coroutine stays suspended, with its
        // locals alive, until the job has returned.
        co_return co_await run_blocking([&opened] { return opened.wait_for(5s) == std::future_status::ready; });
    });
    EXPECT_TRUE(released);
}

TEST(BlockingPoolTest, QueuedJobsFinishBeforeTheirContextGoesAway) {
    // Declared outside the block so that it outlives the context, whose destructor is where the
    // remaining jobs finish.
    std::atomic<int> saved{0};
    {
        // Nothing ever calls run() on this context, so the six jobs can only be carried by the
        // pool's own threads. At 20 ms each, some are still waiting or running when the block
        // ends, and the count of 6 shows that none was dropped.
        asio::io_context context;
        for (int i = 0; i < 6; ++i)
            post_blocking(context, [&saved] {
                std::this_thread::sleep_for(20ms);
                ++saved;
            });
    }
    EXPECT_EQ(saved.load(), 6);
}

TEST(BlockingPoolTest, AJobThatThrowsIsReportedAndThePoolGoesOn) {
    std::atomic<int> after{0};
    testing::internal::CaptureStderr();
    {
        asio::io_context context;
        for (int i = 0; i < 3; ++i) post_blocking(context, [] { throw std::runtime_error("No space left on device"); });
        for (int i = 0; i < 3; ++i) post_blocking(context, [&after] { ++after; });
    }
    // Read only after the block has closed: by then the context is gone and all six jobs have run,
    // so the reports are complete.
    const auto errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after.load(), 3);
    EXPECT_NE(errors.find("background disk work failed: No space left on device\n"), std::string::npos) << errors;
}

// The stop waits for the saves under way while its runtime still runs, so
// that their answers can be sent: the pool tells when it has nothing left,
// a job that throws included.
TEST(BlockingPoolTest, TheWaitForAnIdlePoolEndsOnceEveryJobQueuedOrRunningHasRun) {
    asio::io_context context;
    EXPECT_FALSE(blocking_busy(context));
    wait_blocking_idle(context);  // no pool yet: nothing to wait for

    std::promise<void> gate;
    // A shared future can be copied into each of the five jobs, so one set_value releases them
    // together.
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> saved{0};
    for (int i = 0; i < 4; ++i)
        post_blocking(context, [opened, &saved] {
            opened.wait();
            ++saved;
        });
    post_blocking(context, [opened] {
        opened.wait();
        throw std::runtime_error("No space left on device");
    });
    EXPECT_TRUE(blocking_busy(context));
    // Keeps the report of the throwing job out of the test's output; the text itself is not
    // examined here.
    testing::internal::CaptureStderr();
    auto idle = std::async(std::launch::async, [&context] { wait_blocking_idle(context); });
    EXPECT_EQ(idle.wait_for(50ms), std::future_status::timeout) << "idle while jobs were held";
    // The gate must open before `idle` is destroyed, because the destructor of a future from
    // std::async waits for its thread.
    gate.set_value();
    EXPECT_EQ(idle.wait_for(10s), std::future_status::ready);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(saved.load(), 4);
    EXPECT_FALSE(blocking_busy(context));
}

}  // namespace
}  // namespace vyr
