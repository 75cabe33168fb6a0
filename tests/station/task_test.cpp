/*
 * Checks the contract of spawned tasks: how they start, sleep, finish and are aborted through
 * their handles. Most tests run on two real threads, signal through atomics and poll with a time
 * limit, since a task ends at some moment after the call that ends it. Two tests use a plain
 * io_context run by hand, where the order of events must be exact. A task learns of an abort
 * through its token or through task_sleep returning false.
 */
#include "station/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vyr {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A runtime on two threads, where a task must keep to its strand.
class TwoThreadRuntime {
public:
    // The work guard keeps run() from returning while no task exists yet; without it both threads
    // could end before the first spawn.
    TwoThreadRuntime() : guard_(asio::make_work_guard(io_)) {
        for (auto& t : threads_) t = std::thread([this] { io_.run(); });
    }
    // stop() makes run() return even if a task is still in a long sleep, which would otherwise
    // hold up the joins. The joins are needed because destroying a joinable std::thread ends the
    // program.
    ~TwoThreadRuntime() {
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    asio::any_io_executor executor() { return io_.get_executor(); }

private:
    asio::io_context io_;
    // Declared after io_, from which the constructor builds it, so it is also destroyed first.
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread threads_[2];
};

// Tests the condition before looking at the clock, so one that already holds costs no wait. It
// returns false once the limit has passed, 2 seconds by default.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 2000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Task, RunsToCompletionAndReportsFinished) {
    TwoThreadRuntime rt;
    std::atomic<int> steps{0};
    auto handle = spawn_task(rt.executor(), [&](TaskToken token) -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
            // True means the full time passed and false means an abort, so three steps show that
            // no sleep was cut short.
            if (!co_await task_sleep(token, 1ms)) co_return;
            ++steps;
        }
    });
    ASSERT_TRUE(wait_until([&] { return handle.is_finished(); }));
    EXPECT_EQ(steps, 3);
    EXPECT_FALSE(handle.is_aborted());
}

TEST(Task, AbortEndsALongSleepAtOnce) {
    TwoThreadRuntime rt;
    std::atomic<bool> woke_normally{false};
    std::atomic<bool> sleeping{false};
    auto handle = spawn_task(rt.executor(), [&](TaskToken token) -> asio::awaitable<void> {
        // Set just before the sleep begins, so the abort may land shortly before it or during it.
        // Either way the hour must end within the wait's 2 seconds.
        sleeping = true;
        woke_normally = co_await task_sleep(token, 1h);
    });
    ASSERT_TRUE(wait_until([&] { return sleeping.load(); }));
    handle.abort();
    EXPECT_TRUE(handle.is_aborted());  // set before abort() returns
    ASSERT_TRUE(wait_until([&] { return handle.is_finished(); }));
    EXPECT_FALSE(woke_normally);
}

TEST(Task, AbortBeforeTheTaskRunsMeansItNeverStarts) {
    asio::io_context io;  // not running yet
    std::atomic<bool> ran{false};
    auto handle = spawn_task(io.get_executor(), [&](TaskToken) -> asio::awaitable<void> {
        ran = true;
        co_return;
    });
    // Nothing runs io until the next line, so the abort is certain to come before the task's first
    // step. The task must still count as finished, although its body was skipped.
    handle.abort();
    io.run();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(handle.is_finished());
}

TEST(Task, AbortSeenByATaskThatIsBusyBetweenWaits) {
    TwoThreadRuntime rt;
    std::atomic<bool> go{false};
    std::atomic<bool> saw_abort{false};
    // Starts as true so that the false expected at the end can only come from task_sleep.
    std::atomic<bool> second_sleep{true};
    std::atomic<bool> started{false};
    auto handle = spawn_task(rt.executor(), [&](TaskToken token) -> asio::awaitable<void> {
        started = true;
        // Busy without waiting (as when blocked on a lock) while abort happens.
        while (!go) std::this_thread::yield();
        saw_abort = token.is_aborted();
        second_sleep = co_await task_sleep(token, 1h);
    });
    ASSERT_TRUE(wait_until([&] { return started.load(); }));
    handle.abort();
    // Released only after abort() has returned, so the token must already show the abort on the
    // task's next line. The sleep that follows then has to return false at once instead of
    // starting its hour.
    go = true;
    ASSERT_TRUE(wait_until([&] { return handle.is_finished(); }));
    EXPECT_TRUE(saw_abort);
    EXPECT_FALSE(second_sleep);
}

TEST(Task, DroppingTheHandleLeavesTheTaskRunning) {
    TwoThreadRuntime rt;
    std::atomic<int> steps{0};
    {
        // The handle dies with this block, after which only the runtime keeps the task going. It
        // ends itself at the fifth step.
        auto handle = spawn_task(rt.executor(), [&](TaskToken token) -> asio::awaitable<void> {
            while (co_await task_sleep(token, 1ms))
                if (++steps >= 5) co_return;
        });
    }
    EXPECT_TRUE(wait_until([&] { return steps.load() >= 5; }));
}

TEST(Task, AbortIsHarmlessTwiceAfterFinishAndOnEmptyHandle) {
    TwoThreadRuntime rt;
    TaskHandle empty;
    empty.abort();
    EXPECT_FALSE(empty.is_aborted());
    auto handle = spawn_task(rt.executor(), [](TaskToken) -> asio::awaitable<void> { co_return; });
    ASSERT_TRUE(wait_until([&] { return handle.is_finished(); }));
    handle.abort();
    handle.abort();
    // An abort is recorded even on a task that ended by itself, so is_aborted() tells that an
    // abort was asked for, not that it cut anything short. An empty handle has nowhere to record
    // it and stays false.
    EXPECT_TRUE(handle.is_aborted());
}

TEST(Task, ExceptionEndsOnlyThatTask) {
    TwoThreadRuntime rt;
    auto bad = spawn_task(rt.executor(), [](TaskToken) -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        // Unreachable, but it makes the lambda a coroutine, so the throw happens when the task
        // runs and not while it is being spawned.
        co_return;
    });
    std::atomic<bool> good_ran{false};
    auto good = spawn_task(rt.executor(), [&](TaskToken token) -> asio::awaitable<void> {
        good_ran = co_await task_sleep(token, 1ms);
    });
    // The failed task must report itself finished too, or whoever waits on its handle would wait
    // for ever.
    ASSERT_TRUE(wait_until([&] { return bad.is_finished() && good.is_finished(); }));
    EXPECT_TRUE(good_ran);
}

TEST(Task, AbortingOneTaskLeavesOthersOnTheSameContext) {
    TwoThreadRuntime rt;
    std::atomic<bool> other_done{false};
    auto victim = spawn_task(rt.executor(), [](TaskToken token) -> asio::awaitable<void> {
        co_await task_sleep(token, 1h);
    });
    auto other = spawn_task(rt.executor(), [&](TaskToken token) -> asio::awaitable<void> {
        // The abort is issued during these 20 ms, so a true result shows that this sleep ran its
        // full time undisturbed.
        other_done = co_await task_sleep(token, 20ms);
    });
    victim.abort();
    ASSERT_TRUE(wait_until([&] { return victim.is_finished() && other.is_finished(); }));
    EXPECT_TRUE(other_done);
}

}  // namespace
}  // namespace vyr

namespace vyr {
namespace {

// A task spawned while its spawner holds a lock that the task takes first
// must not start inside the spawner's call.
TEST(Task, NeverStartsInsideTheSpawningCall) {
    boost::asio::io_context io;
    std::mutex m;
    std::atomic<bool> ran{false};
    boost::asio::post(io, [&] {
        std::lock_guard lock(m);
        // std::mutex is not recursive, so a task started inside this call would lock it twice on
        // one thread. With a single thread running io, the task can only begin once this handler
        // has returned and released the lock. The returned handle is dropped, which does not stop
        // the task.
        spawn_task(io.get_executor(), [&](TaskToken) -> boost::asio::awaitable<void> {
            std::lock_guard inner(m);
            ran = true;
            co_return;
        });
        EXPECT_FALSE(ran);
    });
    io.run();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vyr
