// Floods a hostile client on the LAN can send the built program: event
// streams that never read, more of them joining while big frames flow, and
// connects to a host that never answers. The page and the state must stay
// reachable throughout, and memory bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ax25/ax25.h"
#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "e2e/web_station.h"
#include "support/await_on.h"
#include "support/fake_kiss_tnc.h"
#include "support/unanswering_listener.h"
#include "text/json.h"

namespace vyr::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Asks for "/" and "/api/state" over and over from its own thread, and
// keeps the slowest answer and every one that was not a 200.
class PageProbe {
public:
    explicit PageProbe(unsigned short port) : port_(port), thread_([this] { run(); }) {}
    ~PageProbe() { stop(); }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int answers() const { return answers_; }
    Clock::duration slowest() const { return slowest_; }
    std::vector<std::string> failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    void run() {
        while (!stopping_) {
            for (const char* target : {"/", "/api/state"}) {
                const auto start = Clock::now();
                const auto reply = http_get(port_, target);
                const auto took = Clock::now() - start;
                slowest_ = std::max<Clock::duration>(slowest_, took);
                ++answers_;
                if (reply.status != 200) {
                    std::lock_guard lock(mutex_);
                    failures_.push_back(std::string(target) + " answered " + std::to_string(reply.status) + ": " +
                                        reply.body.substr(0, 120));
                }
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    const unsigned short port_;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> answers_ = 0;
    std::atomic<Clock::duration> slowest_ = Clock::duration::zero();
    std::mutex mutex_;
    std::vector<std::string> failures_;
    std::thread thread_;
};

// Sends UI frames from the TNC at a steady pace, or as fast as the program
// takes them when `every` is zero, until stopped.
class FrameSource {
public:
    FrameSource(FakeKissTnc& tnc, std::size_t info_bytes, char fill, Clock::duration every)
        : thread_([this, &tnc, info_bytes, fill, every] {
              for (int n = 0; !stopping_; ++n) {
                  std::string info = "#" + std::to_string(n) + ".";
                  info += std::string(info_bytes - info.size(), fill);
                  tnc.send_data_frame(build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes(info), {}));
                  ++sent_;
                  if (every != Clock::duration::zero()) std::this_thread::sleep_for(every);
              }
          }) {}
    ~FrameSource() {
        stopping_ = true;
        thread_.join();
    }
    int sent() const { return sent_; }

private:
    std::atomic<bool> stopping_ = false;
    std::atomic<int> sent_ = 0;
    std::thread thread_;
};

// Under the usual limit of 1,024 descriptors (soft and hard), 500 event
// streams that never read hold the cap of streams; frames flow at 20 a
// second, so each of them always has something waiting. A new browser
// still gets its snapshot, and the page answers all along.
TEST(WebFloodE2eTest, EventStreamsThatNeverReadCannotLockANewBrowserOut) {
    raise_own_descriptor_limit();
    WebServer server({}, {"prlimit", "--nofile=1024:1024", "--"});
    ASSERT_TRUE(server.ready()) << server.run().err();
    const auto port = server.port();
    FakeKissTnc tnc;
    ASSERT_TRUE(connect_tnc(port, tnc));
    FrameSource frames(tnc, 200, '.', 50ms);
    PageProbe probe(port);

    std::vector<std::unique_ptr<WsClient>> silent;
    for (int i = 0; i < 500; ++i) {
        silent.push_back(std::make_unique<WsClient>(port));
        ASSERT_TRUE(silent.back()->handshake().starts_with("HTTP/1.1 101") ||
                    silent.back()->handshake().starts_with("HTTP/1.1 503"))
            << i << ": " << silent.back()->handshake();
    }
    std::this_thread::sleep_for(2s);  // the frames go on; nobody reads

    const auto joined = Clock::now();
    WsClient browser(port);
    ASSERT_TRUE(browser.open()) << browser.handshake();
    const auto snapshot = browser.next_text(30000);
    ASSERT_TRUE(snapshot) << "no snapshot within 30 s";
    const auto got = Clock::now();
    EXPECT_LT(got - joined, 30s);
    EXPECT_NE(snapshot->find(R"("type":"snapshot")"), std::string::npos);
    // And the frames heard from then on.
    const auto first = browser.next_text(5000);
    ASSERT_TRUE(first) << "no event after the snapshot";
    EXPECT_NE(first->find(R"("event":"unproto-frame")"), std::string::npos) << *first;

    probe.stop();
    std::printf("new browser's snapshot after %lld ms; the page answered %d times, the slowest in %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(got - joined).count()),
                probe.answers(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(probe.slowest()).count()));
    EXPECT_GT(probe.answers(), 10);
    EXPECT_EQ(probe.failures(), std::vector<std::string>{});
}

// Big frames (60 KB of control bytes each, about a megabyte of event text)
// as fast as the program takes them, and a new browser that never reads
// every 50 ms: what they hold stays within the program's budget instead of
// each holding its own snapshot until its deadline.
TEST(WebFloodE2eTest, BrowsersThatNeverReadJoiningDuringBigFramesKeepMemoryBounded) {
    raise_own_descriptor_limit();
    WebServer server;
    ASSERT_TRUE(server.ready()) << server.run().err();
    const auto port = server.port();
    FakeKissTnc tnc;
    ASSERT_TRUE(connect_tnc(port, tnc));
    FrameSource frames(tnc, 60000, '\x01', Clock::duration::zero());
    // The replay fills first.
    ASSERT_TRUE(wait_until([&] { return frames.sent() >= 20; }, 60s));

    // 15 s worth of them, counted rather than timed: on a loaded machine each
    // join takes longer, and a count of joins within 15 s said more about the
    // machine than about the program.
    std::vector<std::unique_ptr<WsClient>> silent;
    while (silent.size() < 300) {
        silent.push_back(std::make_unique<WsClient>(port));
        std::this_thread::sleep_for(50ms);
    }
    const auto opened = std::count_if(silent.begin(), silent.end(), [](const auto& ws) { return ws->open(); });
    EXPECT_GT(opened, 200);
    const long peak = proc_status_kib(server.run().pid(), "VmHWM");
    std::printf("%zu browsers joined (%ld opened), %d frames sent; peak RSS %ld KiB\n", silent.size(),
                static_cast<long>(opened), frames.sent(), peak);
#if !defined(__SANITIZE_THREAD__)  // the race checker's shadow memory grows with every byte touched
    EXPECT_LT(peak, 150 * 1024) << "peak resident memory " << peak << " KiB with " << frames.sent() << " frames";
#endif
    // A browser that reads is served as before.
    WsClient reader(port);
    ASSERT_TRUE(reader.open()) << reader.handshake();
    EXPECT_TRUE(reader.next_text(30000)) << "no snapshot";
}

// Connects of both families to a host that never answers the TCP handshake,
// far more than the program has descriptors: a few wait for the host until
// their deadline, the rest are refused at once, and the page answers
// within 2 s all along.
TEST(WebFloodE2eTest, ConnectsToAHostThatNeverAnswersCannotLockThePageOut) {
    raise_own_descriptor_limit();
    WebServer server({}, {"prlimit", "--nofile=1024:1024", "--"});
    ASSERT_TRUE(server.ready()) << server.run().err();
    const auto port = server.port();
    UnansweringListener host;
    PageProbe probe(port);

    constexpr int requests = 1500;
    constexpr int senders = 16;
    std::atomic<int> next = 0, refused = 0, timed_out = 0;
    std::mutex mutex;
    std::vector<std::string> others;
    const std::string address = "127.0.0.1:" + std::to_string(host.port());
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t)
        threads.emplace_back([&] {
            for (int n = next++; n < requests; n = next++) {
                const bool kiss = n % 2 == 0;
                // A dial that waits for the host is answered at its deadline.
                const auto reply = invoke(port,
                                          link_connect_body(kiss ? "kiss_connect" : "agw_connect", "d" + std::to_string(n),
                                                       host.port()),
                                          20000);
                const auto body = ParsedJson::parse(reply.body, nullptr, false);
                const std::string error = body.is_object() && body.contains("error") && body["error"].is_string()
                                              ? body["error"].get<std::string>()
                                              : "";
                const std::string kind = kiss ? "KISS" : "AGWPE";
                if (error.starts_with("Not dialling " + address + " (" + kind + "): "))
                    ++refused;
                else if (error.starts_with("No answer from " + address + " (" + kind + ")"))
                    ++timed_out;
                else {
                    std::lock_guard lock(mutex);
                    others.push_back(std::to_string(reply.status) + " " + reply.body);
                }
            }
        });
    for (auto& t : threads) t.join();
    probe.stop();
    std::printf("%d refused at once, %d given up at the deadline; the page answered %d times, the slowest in %lld ms\n",
                refused.load(), timed_out.load(), probe.answers(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(probe.slowest()).count()));

    EXPECT_EQ(others, std::vector<std::string>{});
    EXPECT_EQ(refused + timed_out, requests);
    EXPECT_GE(timed_out, 8) << "no dial waited for the host";
    EXPECT_GT(probe.answers(), 10);
    EXPECT_EQ(probe.failures(), std::vector<std::string>{});
    EXPECT_LT(probe.slowest(), 2s) << "the slowest answer took "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(probe.slowest()).count()
                                   << " ms";
}

}  // namespace
}  // namespace vyr::test
