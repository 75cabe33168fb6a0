#include "station/serial_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "station/runtime.h"
#include "station/task.h"

namespace vyr {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(SerialExecutor, KnowsWhichExecutorsRunOneHandlerAtATime) {
    Runtime one(1);
    Runtime two(2);
    asio::io_context unrun;  // not a runtime: nobody said how many threads run it
    struct Case {
        const char* what;
        asio::any_io_executor executor;
        bool serial;
    };
    const Case cases[] = {
        {"a runtime of one thread", one.executor(), true},
        {"a runtime of two threads", two.executor(), false},
        {"a context of unknown threads", unrun.get_executor(), false},
        {"a strand of two threads", asio::make_strand(two.executor()), true},
        {"a strand of a strand's executor", asio::make_strand(asio::any_io_executor(asio::make_strand(two.executor()))),
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_serial(c.executor), c.serial) << c.what;
        const auto serial = serial_executor(c.executor);
        EXPECT_TRUE(is_serial(serial)) << c.what;
        // Serial already: handed back as it is, not wrapped in a strand.
        if (c.serial) {
            EXPECT_TRUE(serial == c.executor) << c.what;
        }
    }
}

// What the executor must keep true: handlers posted to it never overlap,
// also where two threads run the runtime.
TEST(SerialExecutor, HandlersNeverOverlap) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
        Runtime runtime(threads);
        const auto executor = serial_executor(runtime.executor());
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::atomic<int> done{0};
        constexpr int kHandlers = 2000;
        for (int i = 0; i < kHandlers; ++i)
            asio::post(executor, [&] {
                if (inside.fetch_add(1) != 0) overlapped = true;
                std::this_thread::yield();
                inside.fetch_sub(1);
                ++done;
            });
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (done < kHandlers && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(done, kHandlers) << threads << " threads";
        EXPECT_FALSE(overlapped) << threads << " threads";
    }
}

// A task spawned on a strand runs on that strand, not on a strand of its
// own nested inside it, and one spawned on a runtime of two threads gets a
// strand of its own.
TEST(SerialExecutor, TasksRunWhereTheyWereSpawnedWhenThatIsSerial) {
    Runtime two(2);
    const auto link_strand = serial_executor(two.executor());
    std::promise<asio::any_io_executor> on_strand, on_runtime;
    const auto a = spawn_task(link_strand, [&](TaskToken token) -> asio::awaitable<void> {
        on_strand.set_value(token.executor());
        co_return;
    });
    const auto b = spawn_task(two.executor(), [&](TaskToken token) -> asio::awaitable<void> {
        on_runtime.set_value(token.executor());
        co_return;
    });
    auto strand_future = on_strand.get_future();
    auto runtime_future = on_runtime.get_future();
    ASSERT_EQ(strand_future.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(runtime_future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(strand_future.get() == link_strand);
    const auto own = runtime_future.get();
    EXPECT_FALSE(own == two.executor());
    EXPECT_TRUE(is_serial(own));
}

}  // namespace
}  // namespace vyr
