// The hop of events from the runtime's threads to the window thread: order
// kept per raising thread, a bound on what waits, nothing run off the
// window thread.
#include "desktop/event_hop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "files/daily_log.h"
#include "support/counted_payload.h"
#include "support/data_folder.h"

namespace vyr::desktop {
namespace {

struct Delivered {
    std::string name;
    std::string text;
    Json payload;
    std::thread::id thread;
};

class EventHopTest : public test::DataFolderTest {
protected:
    void SetUp() override {
        test::DataFolderTest::SetUp();
        // This thread plays the window thread: it holds the loop's context.
        ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
        hop->attach([this](const std::string& name, const std::string& text) {
            delivered.push_back({name, text, Json::parse(text), std::this_thread::get_id()});
        });
    }
    void TearDown() override {
        hop->attach({});
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_main_context_release(g_main_context_default());
        test::DataFolderTest::TearDown();
    }
    void run_loop_until(std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (delivered.size() < count && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    }

    std::shared_ptr<EventHop> hop = std::make_shared<EventHop>();
    std::vector<Delivered> delivered;
};

TEST_F(EventHopTest, EventsFromManyThreadsArriveOnTheWindowThreadInTheOrderEachRaisedThem) {
    constexpr int threads = 4, per_thread = 500;
    std::vector<std::thread> raisers;
    for (int t = 0; t < threads; ++t) {
        raisers.emplace_back([this, t] {
            auto sink = make_desktop_sink(hop);
            for (int i = 0; i < per_thread; ++i) sink->emit("seq", Json{{"thread", t}, {"i", i}});
        });
    }
    run_loop_until(threads * per_thread);
    for (auto& r : raisers) r.join();
    run_loop_until(threads * per_thread);
    ASSERT_EQ(delivered.size(), std::size_t{threads * per_thread});
    std::map<int, int> next;
    for (const auto& d : delivered) {
        EXPECT_EQ(d.thread, std::this_thread::get_id());
        const int t = d.payload["thread"], i = d.payload["i"];
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
}

// A monitor row leaves the raising thread unwritten: the window thread
// writes it, once, as it hands it to the page in its place among the others.
TEST_F(EventHopTest, ADeferredPayloadIsWrittenOnTheWindowThreadOnceInItsPlace) {
    const auto payload = test::counted_payload(R"({"n":2})");
    std::thread([&] {
        auto sink = make_desktop_sink(hop);
        sink->emit("first", Json{{"n", 1}});
        sink->emit_deferred("unproto-frame", payload);
        sink->emit("third", Json{{"n", 3}});
    }).join();
    EXPECT_EQ(payload->writes(), 0);
    run_loop_until(3);
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0].name, "first");
    EXPECT_EQ(delivered[1].name, "unproto-frame");
    EXPECT_EQ(delivered[1].text, R"({"n":2})");
    EXPECT_EQ(delivered[2].name, "third");
    EXPECT_EQ(payload->writes(), 1);
    EXPECT_EQ(payload->writer(), std::this_thread::get_id());
}

TEST_F(EventHopTest, AStalledWindowLosesOnlyTheNewestEventsAndSaysHowMany) {
    // Raised from another thread while this one does not run its loop.
    std::thread([this] {
        for (int i = 0; i < 5000; ++i) hop->post("seq", Json{{"i", i}});
    }).join();
    run_loop_until(EventHop::queue_limit);
    ASSERT_EQ(delivered.size(), EventHop::queue_limit);
    for (std::size_t i = 0; i < delivered.size(); ++i) ASSERT_EQ(delivered[i].payload["i"], i);
    EXPECT_NE(test::read_log(log_file_path("raw")).find("desktop window fell behind: 904 events were not shown"),
              std::string::npos);

    hop->post("after", Json{{"ok", true}});
    run_loop_until(EventHop::queue_limit + 1);
    EXPECT_EQ(delivered.back().name, "after") << "the hop goes on after a stall";
}

TEST_F(EventHopTest, AStalledWindowHoldsNoMoreThanTheQueuesBytesOfBigEvents) {
    // Each event about a megabyte, as a frame of control bytes becomes:
    // far fewer than the count bound already reach the byte bound.
    const std::string big(1024 * 1024 - 64, 'x');
    const std::size_t fit = EventHop::queue_byte_limit / (big.size() + 64);
    std::thread([&] {
        for (int i = 0; i < 40; ++i) hop->post_text("unproto-frame", R"({"i":)" + std::to_string(i) + R"(,"t":")" + big + "\"}");
    }).join();
    run_loop_until(fit);
    ASSERT_EQ(delivered.size(), fit);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(delivered[i].payload["i"], i);
        bytes += delivered[i].name.size() + delivered[i].payload.dump().size();
    }
    EXPECT_LE(bytes, EventHop::queue_byte_limit);
    EXPECT_NE(test::read_log(log_file_path("raw")).find("desktop window fell behind: " + std::to_string(40 - fit) +
                                                         " events were not shown"),
              std::string::npos);

    // The room is free again once the window has taken what waited.
    std::thread([&] { hop->post_text("after", R"({"t":")" + big + "\"}"); }).join();
    run_loop_until(fit + 1);
    EXPECT_EQ(delivered.back().name, "after");
}

TEST_F(EventHopTest, PayloadKeysArriveInAscendingOrderWhateverOrderTheyWereBuiltIn) {
    auto sink = make_desktop_sink(hop);
    sink->emit("session-retry", Json{{"tab", 1}, {"retry", 2}, {"max", 10}, {"text", "Retry 2/10"},
                                     {"t1_ms", 3000}, {"path", Json{{"via", "B"}, {"to", "A"}}}});
    run_loop_until(1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].text,
              R"({"max":10,"path":{"to":"A","via":"B"},"retry":2,"t1_ms":3000,"tab":1,"text":"Retry 2/10"})");
}

TEST_F(EventHopTest, TextThatIsNotUtf8ArrivesRepairedAndNothingArrivesAfterDetach) {
    std::thread([this] { hop->post("unproto-frame", Json{{"info", std::string("a\xff" "b")}}); }).join();
    run_loop_until(1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].payload["info"], "a\xEF\xBF\xBD" "b");

    hop->attach({});
    std::thread([this] { hop->post("late", Json::object()); }).join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(delivered.size(), 1u);
}

}  // namespace
}  // namespace vyr::desktop
