// Browsers on slow links and a crowded LAN against the built program: a
// browser that reads slowly gets its snapshot, one that reads is never
// dropped for ones that do not, and what clients leave unread or half sent
// stays within the program's budget and goes back to the system afterwards.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ax25/ax25.h"
#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "e2e/web_station.h"
#include "support/await_on.h"
#include "support/fake_kiss_tnc.h"
#include "text/json.h"

namespace vyr::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long mib = 1024;  // in the KiB of /proc

long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Frames "#first." to "#first+count-1.", each `size` characters of text.
ByteVec text_frames(int first, int count, std::size_t size) {
    ByteVec out;
    for (int n = first; n < first + count; ++n) {
        std::string info = "#" + std::to_string(n) + ".";
        info += std::string(size - info.size(), '.');
        const auto wrapped = kiss_wrap(build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes(info), {}));
        out.insert(out.end(), wrapped.begin(), wrapped.end());
    }
    return out;
}

// The program's resident size once it has come down to `bound` KiB and
// stopped falling, or what it is after 10 s.
long settled_rss(pid_t pid, long bound) {
    long last = proc_status_kib(pid, "VmRSS");
    auto steady_since = Clock::now();
    wait_until(
        [&] {
            const long now = proc_status_kib(pid, "VmRSS");
            if (now != last) steady_since = Clock::now();
            last = now;
            return now <= bound && Clock::now() - steady_since >= 500ms;
        },
        10s);
    return last;
}

bool replay_holds(unsigned short port, int frame) {
    return http_get(port, "/api/state").body.find(R"("info":"#)" + std::to_string(frame) + ".") != std::string::npos;
}

// The program with a KISS link whose replay holds about 8 MB: 200 frames of
// 10,000 characters, each about 50 KB of event text, of which the replay
// keeps the newest 160 or so.
class WebCrowdE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        raise_own_descriptor_limit();
        ASSERT_TRUE(server.ready()) << server.run().err();
        ASSERT_TRUE(connect_tnc(server.port(), tnc));
        tnc.send(text_frames(0, 200, 10000));
        ASSERT_TRUE(wait_until([&] { return replay_holds(server.port(), 199); }, 60s));
        replay_bytes = http_get(server.port(), "/api/state").body.size();
        ASSERT_GT(replay_bytes, 8'000'000u);
    }

    pid_t pid() { return server.run().pid(); }
    long rss() { return proc_status_kib(pid(), "VmRSS"); }
    // The peak from now on.
    void restart_peak() { std::ofstream("/proc/" + std::to_string(pid()) + "/clear_refs") << "5"; }
    long peak() { return proc_status_kib(pid(), "VmHWM"); }

    WebServer server;
    FakeKissTnc tnc;
    std::size_t replay_bytes = 0;
};

// Whether a text is the stream's snapshot message.
bool is_snapshot(const std::optional<std::string>& text) {
    if (!text) return false;
    const auto message = ParsedJson::parse(*text, nullptr, false);
    return message.is_object() && message.value("type", "") == "snapshot";
}

// A browser on a slow link (a phone on weak Wi-Fi) reads at 300 KB/s: its
// snapshot takes about 28 s, and every write to it goes on taking bytes, so
// it gets all of it and the stream goes on. One that takes nothing is still
// reset once its socket has taken nothing for a while.
TEST_F(WebCrowdE2eTest, ABrowserReadingSlowlyGetsItsWholeSnapshotWhileOneReadingNothingIsReset) {
    WsClient idle(server.port());
    ASSERT_TRUE(idle.open()) << idle.handshake();
    auto idle_closed = std::async(std::launch::async, [&] { return closed_by_server(idle.fd(), 40s); });
    WsClient slow(server.port());
    ASSERT_TRUE(slow.open()) << slow.handshake();
    const auto start = Clock::now();
    slow.pace_reads(300'000);
    const auto snapshot = slow.next_text(30000);
    const long took = ms_since(start);
    ASSERT_TRUE(is_snapshot(snapshot)) << "the stream ended after " << took << " ms";
    EXPECT_GE(snapshot->size(), replay_bytes - 1000);
    std::printf("the slow browser's snapshot of %zu bytes took %ld ms\n", snapshot->size(), took);

    // The stream goes on: a frame heard now reaches it.
    tnc.send(text_frames(200, 1, 100));
    std::optional<std::string> next;
    while ((next = slow.next_text(30000)) && next->find(R"("info":"#200.)") == std::string::npos) {
    }
    EXPECT_TRUE(next) << "the slow browser's stream ended after its snapshot";

    EXPECT_TRUE(idle_closed.get()) << "the browser that reads nothing was never reset";
}

// Runs `step` every `every` on a thread of its own until it is destroyed.
class Every {
public:
    Every(Clock::duration every, std::function<void()> step)
        : thread_([this, every, step = std::move(step)] {
              while (!stopping_) {
                  step();
                  std::this_thread::sleep_for(every);
              }
          }) {}
    ~Every() {
        stopping_ = true;
        thread_.join();
    }
    Every(const Every&) = delete;
    Every& operator=(const Every&) = delete;

private:
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

// Browsers that never read open a stream every 50 ms while one reads its
// snapshot at 3 MB/s (about 3 s) and frames go on arriving, so that the
// replay moves on and what the others hold soon passes the budget: the one
// that reads is never the one that gives way, neither to a new stream nor
// to the budget.
TEST_F(WebCrowdE2eTest, ABrowserThatReadsIsNeverDroppedForBrowsersThatNeverRead) {
    const long before = rss();
    restart_peak();
    // About 2.5 MB of event text a second.
    std::atomic<int> next_frame = 200;
    std::optional<Every> frames(std::in_place, 20ms, [&] { tnc.send(text_frames(next_frame++, 1, 10000)); });
    std::atomic<int> opened = 0;
    std::mutex mutex;
    std::vector<std::unique_ptr<WsClient>> silent;
    long took = 0;
    {
        Every flood(50ms, [&] {
            auto ws = std::make_unique<WsClient>(server.port());
            opened += ws->open();
            std::lock_guard lock(mutex);
            silent.push_back(std::move(ws));
        });
        // More of them than may be opening at once.
        ASSERT_TRUE(wait_until([&] { return opened >= 20; }, 30s));

        WsClient reader(server.port());
        ASSERT_TRUE(reader.open()) << reader.handshake();
        const auto start = Clock::now();
        reader.pace_reads(3'000'000);
        const auto snapshot = reader.next_text(30000);
        took = ms_since(start);
        ASSERT_TRUE(is_snapshot(snapshot)) << "the stream ended after " << took << " ms";
        EXPECT_GT(snapshot->size(), 8'000'000u);
        EXPECT_TRUE(reader.next_text(30000)) << "the stream ended after the snapshot";
    }
    frames.reset();
    const long high = peak();
    silent.clear();
    const long after = settled_rss(pid(), before + 16 * mib);
    std::printf("snapshot at 3 MB/s in %ld ms among %d browsers that never read; RSS %ld KiB before, peak %ld KiB, "
                "%ld KiB after\n",
                took, opened.load(), before, high, after);
}

// The answer to GET /api/state holds the whole replay (about 8 MB). Clients
// that ask for it and never read must not each pin a copy of it; once they
// are gone the memory is the system's again.
TEST_F(WebCrowdE2eTest, StateAnswersThatNobodyReadsStayWithinTheBudget) {
    const long before = rss();
    restart_peak();
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
    std::vector<std::unique_ptr<TcpClient>> askers;
    for (int i = 0; i < 128; ++i) {
        askers.push_back(std::make_unique<TcpClient>(server.port()));
        ASSERT_TRUE(askers.back()->send_all(request));
    }
    // Each has its answer begun, unread.
    for (auto& asker : askers) {
        ASSERT_TRUE(wait_until(
            [&] {
                char head[12];
                return ::recv(asker->fd(), head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == sizeof head &&
                       std::string(head, sizeof head) == "HTTP/1.1 200";
            },
            30s));
    }
    const long high = peak();
    // The page is still served in full.
    EXPECT_EQ(http_get(server.port(), "/api/state").body.size(), replay_bytes);
    askers.clear();
    const long after = settled_rss(pid(), before + 8 * mib);
    std::printf("128 unread state answers: RSS %ld KiB before, peak %ld KiB, %ld KiB after\n", before, high, after);
#if !defined(__SANITIZE_THREAD__)  // the race checker's shadow memory grows with every byte touched
    EXPECT_LT(high - before, 96 * mib) << "from " << before << " KiB to a peak of " << high << " KiB";
    EXPECT_LT(after - before, 8 * mib) << "from " << before << " KiB to " << after << " KiB once they left";
#endif
}

// Many connections each send a request with 60 KB of header fields and a
// small body, all but its last byte, and wait: what they hold is counted in
// the program's budget, and it goes back to the system once they are gone.
TEST(WebHeldBytesE2eTest, RequestsWithLargeHeadersStayWithinTheBudgetAndTheirMemoryComesBack) {
    raise_own_descriptor_limit();
    WebServer server;
    ASSERT_TRUE(server.ready()) << server.run().err();
    const pid_t pid = server.run().pid();
    std::string head = "POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    for (int i = 0; head.size() < 60'000; ++i) head += "X-Field-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
    head += "Content-Length: 8000\r\n\r\n";
    const std::string request = head + std::string(7999, ' ');
    // The same requests whole, a few, so that what stays afterwards is
    // measured against a server that has served them.
    std::string command = R"({"cmd":"web_info"})";
    command.resize(8000, ' ');
    for (int i = 0; i < 20; ++i) {
        TcpClient conn(server.port());
        ASSERT_TRUE(conn.send_all(head + command));
        ASSERT_EQ(read_reply(conn).status, 200);
    }
    const long before = proc_status_kib(pid, "VmRSS");
    std::vector<std::unique_ptr<TcpClient>> senders;
    for (int i = 0; i < 3000; ++i) {
        senders.push_back(std::make_unique<TcpClient>(server.port()));
        ASSERT_TRUE(senders.back()->connected()) << i;
        senders.back()->send_all(request);  // a refused one may be closed before it is all sent
    }
    // Each is answered (its body came too late, or the station was busy)
    // or closed: the peak lies behind.
    for (auto& sender : senders) {
        pollfd p{sender->fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1);
    }
    const long high = proc_status_kib(pid, "VmHWM");
    // A command is still answered.
    EXPECT_EQ(invoke(server.port(), R"({"cmd":"web_info"})").status, 200);
    senders.clear();
    const long after = settled_rss(pid, before + 8 * mib);
    std::printf("3000 requests with 60 KB headers: RSS %ld KiB before, peak %ld KiB, %ld KiB after\n", before, high,
                after);
#if !defined(__SANITIZE_THREAD__)  // the race checker's shadow memory grows with every byte touched
    EXPECT_LT(high - before, 128 * mib) << "from " << before << " KiB to a peak of " << high << " KiB";
    EXPECT_LT(after - before, 8 * mib) << "from " << before << " KiB to " << after << " KiB once they left";
#endif
}

}  // namespace
}  // namespace vyr::test
