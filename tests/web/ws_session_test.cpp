// The event stream against browsers that stop reading, with the server in
// this process so that its pings come every half second instead of every
// 25 s: a browser that reads stays, one that does not (or only pretends to
// answer) is closed within two pings, and one that takes nothing while the
// budget is passed is closed at once; a browser reading its snapshot on a
// slow link while streams that never read crowd in stays, from its first
// byte on, and of browsers on slow links opening together the first stay.
// And an answer against a client on a slow link, with the deadline
// shortened the same way.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "e2e/http_client.h"
#include "station/state.h"
#include "support/data_folder.h"
#include "web/server.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto ping_interval = 500ms;

class StreamPingTest : public test::DataFolderTest {
protected:
    void start(std::size_t client_budget = WebHub::default_client_budget,
               std::chrono::milliseconds pings_every = ping_interval) {
        start(client_budget, WebTimings{.ping_interval = pings_every});
    }
    void start(std::size_t client_budget, WebTimings timings) {
        hub = std::make_shared<WebHub>(client_budget);
        std::promise<unsigned short> bound;
        spawn_serve_web(ioc, "127.0.0.1:0", std::make_shared<AppState>(), hub,
                        {.listening = [&](unsigned short p) { bound.set_value(p); }, .done = {}}, timings);
        network = std::thread([this] { ioc.run(); });
        port = bound.get_future().get();
    }
    // A replay of `events` texts of about 20 KB: 390 of them, about 8 MB.
    void fill_replay(int events = 390) {
        for (int n = 0; n < events; ++n)
            hub->broadcast("unproto-frame", Json{{"n", n}, {"text", std::string(20 * 1024, 'x')}});
    }
    void TearDown() override {
        stop_events();
        ioc.stop();
        if (network.joinable()) network.join();
        test::DataFolderTest::TearDown();
    }

    // Events of `size` bytes of text, one every `every`, until stop_events;
    // `events_sent` counts them.
    void start_events(std::size_t size, std::chrono::microseconds every) {
        events = std::thread([this, size, every] {
            for (int n = 0; !stopping; ++n) {
                hub->broadcast("unproto-frame", Json{{"n", n}, {"text", std::string(size, 'x')}});
                ++events_sent;
                std::this_thread::sleep_for(every);
            }
        });
    }
    void stop_events() {
        stopping = true;
        if (events.joinable()) events.join();
    }

    // The runtime outlives the hub: the hub's subscriptions hold wakers
    // bound to the runtime's strands.
    boost::asio::io_context ioc;
    WebHubPtr hub;
    std::thread network;
    std::thread events;
    std::atomic<bool> stopping = false;
    std::atomic<int> events_sent = 0;
    unsigned short port = 0;
};

long ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Reads and answers pings, as a browser does, until `until`; the number of
// event texts it got, or -1 when the stream ended before.
int read_as_a_browser(test::WsClient& ws, Clock::time_point until) {
    int texts = 0;
    while (Clock::now() < until) {
        auto frame = ws.next_frame(1000);
        if (!frame || frame->first == 0x8) return -1;
        texts += frame->first == 0x1;
    }
    return texts;
}

TEST_F(StreamPingTest, ABrowserThatStopsReadingIsClosedWithinTwoPingsWhileOneThatReadsStays) {
    start();
    start_events(200, 20ms);
    test::WsClient reading(port);
    test::WsClient silent(port);
    // Answers every ping the moment it could have seen one, without reading
    // the stream: such answers prove nothing.
    test::WsClient pretending(port);
    ASSERT_TRUE(reading.open() && silent.open() && pretending.open());
    // Once it has its snapshot, every event is a text of its own for the
    // reading browser.
    ASSERT_TRUE(reading.next_text(5000)) << "the reading browser's snapshot";
    const int sent_before = events_sent;
    const auto reader_until = Clock::now() + 5 * ping_interval;
    auto reader = std::async(std::launch::async, [&] { return read_as_a_browser(reading, reader_until); });

    const auto start_at = Clock::now();
    std::atomic<bool> pretending_closed = false;
    auto pretender = std::async(std::launch::async, [&] {
        while (Clock::now() - start_at < 4 * ping_interval && !pretending_closed) {
            pretending.send_pong(std::string(8, '\0'));
            if (test::closed_by_server(pretending.fd(), 50ms)) pretending_closed = true;
        }
    });
    EXPECT_TRUE(test::closed_by_server(silent.fd(), 4 * ping_interval)) << "the silent browser was never closed";
    EXPECT_LE(Clock::now() - start_at, 3 * ping_interval);
    pretender.get();
    EXPECT_TRUE(pretending_closed) << "answers without reading kept a browser open";
    // The reading one stayed and got every event sent meanwhile. The events
    // stop a ping before it stops reading, so the last of them have
    // arrived; counted, since a loaded machine sends fewer than one every
    // 20 ms.
    std::this_thread::sleep_until(reader_until - ping_interval);
    stop_events();
    const int sent = events_sent - sent_before;
    EXPECT_GT(sent, 0);
    EXPECT_GE(reader.get(), sent) << "the reading browser was closed or missed events";
}

TEST_F(StreamPingTest, ABrowserThatTakesNothingOverTheBudgetIsClosedAtOnceWhileTheOthersGoOn) {
    // Pings far apart, so that only the budget can close anyone here.
    start(256 * 1024, 30s);
    // A new browser's snapshot holds all of the replay until it is written
    // whole.
    fill_replay();
    test::WsClient silent(port);
    ASSERT_TRUE(silent.open());
    test::WsClient reading(port);
    ASSERT_TRUE(reading.open());
    ASSERT_TRUE(reading.next_text(10000)) << "the reading browser's snapshot";
    // As the replay moves on, the silent browser's snapshot keeps texts the
    // replay has let go of, more than the budget after a dozen events.
    const auto start_at = Clock::now();
    start_events(20 * 1024, 2ms);
    auto reader = std::async(std::launch::async, [&] { return read_as_a_browser(reading, Clock::now() + 1500ms); });
    EXPECT_TRUE(test::closed_by_server(silent.fd(), 5s)) << "the browser over the budget was never closed";
    EXPECT_LT(Clock::now() - start_at, 1s);
    EXPECT_GT(reader.get(), 200) << "the reading browser was closed or starved";
}

// A browser on a slow link (a phone, a VPN, a remote shack) reads its
// snapshot for seconds through a small receive buffer, so that its socket
// takes bytes in steps a third of a second to three seconds apart, while
// streams that never read open, more of them than may be opening at once.
// A second after the last of them has opened, its link clears up and it
// reads the rest as fast as it comes, so that a slow pace costs the test
// no more than the crowd's time.
struct SlowReaderCase {
    std::size_t rate;                 // bytes a second the reader takes
    int silent;                       // streams that never read
    std::chrono::milliseconds apart;  // opening this far apart
};

// The first of them opens this long after the reader began: before its
// system has taken the first burst's bytes off its buffer (about 130 KB
// with this one) and opened its window again, 0.4 s in at 300 KB/s, 1.3 s
// at 100 KB/s and 4.3 s at 30 KB/s, a reader shows nothing a stream that
// never reads does not.
constexpr auto crowd_after = 1s;

void PrintTo(const SlowReaderCase& c, std::ostream* os) {
    *os << c.rate / 1000 << " KB/s, " << c.silent << " silent " << c.apart.count() << " ms apart";
}

class SlowReaderTest : public StreamPingTest, public ::testing::WithParamInterface<SlowReaderCase> {};

// The reader gets its whole snapshot and its stream goes on: the silent
// streams give way around it, and no more of them stay opening than the
// cap allows.
TEST_P(SlowReaderTest, GetsItsWholeSnapshotWhileStreamsThatNeverReadOpen) {
    const auto c = GetParam();
    start(WebHub::default_client_budget, WebTimings{});
    // The snapshot is still being written a second after the last silent
    // stream opened: the reader takes its bytes at its pace until then,
    // and the system's buffers on either side hold less than 512 KiB more.
    const auto storm = crowd_after + c.silent * c.apart;
    const auto paced = storm + 1s;
    const auto read_at_pace =
        static_cast<std::size_t>(static_cast<double>(c.rate) * std::chrono::duration<double>(paced).count());
    const std::size_t replay_bytes = read_at_pace + 512 * 1024;
    fill_replay(static_cast<int>(replay_bytes / (20 * 1024)) + 1);
    test::WsClient reader(port, {}, 64 * 1024);
    ASSERT_TRUE(reader.open()) << reader.handshake();
    const auto start_at = Clock::now();
    reader.pace_reads(c.rate, paced);
    std::vector<std::unique_ptr<test::WsClient>> silent;
    std::thread opener([&] {
        for (int i = 0; i < c.silent; ++i) {
            std::this_thread::sleep_until(start_at + crowd_after + i * c.apart);
            silent.push_back(std::make_unique<test::WsClient>(port));
        }
    });
    const auto snapshot = reader.next_text(15000);
    const auto took = Clock::now() - start_at;
    opener.join();
    ASSERT_TRUE(snapshot) << "the reader was dropped " << ms(took) << " ms in";
    EXPECT_GT(snapshot->size(), replay_bytes);
    EXPECT_GT(took, paced) << "the snapshot was read before the last silent stream opened: the test proves nothing";

    // Its stream goes on.
    hub->broadcast("unproto-frame", Json{{"n", -1}, {"text", "after-snapshot"}});
    std::optional<std::string> next;
    while ((next = reader.next_text(5000)) && next->find("after-snapshot") == std::string::npos) {
    }
    EXPECT_TRUE(next) << "the reader's stream ended after its snapshot";

    // While the reader was opening, at most 15 others could be.
    const auto still_open = std::count_if(silent.begin(), silent.end(), [](const auto& ws) {
        return ws->open() && !test::closed_by_server(ws->fd(), 0ms);
    });
    EXPECT_LE(still_open, 15) << "the opening cap did not hold";
}

INSTANTIATE_TEST_SUITE_P(
    Paces, SlowReaderTest,
    ::testing::Values(SlowReaderCase{300'000, 16, 10ms}, SlowReaderCase{100'000, 16, 10ms},
                      SlowReaderCase{300'000, 100, 50ms}, SlowReaderCase{100'000, 100, 50ms},
                      SlowReaderCase{30'000, 16, 10ms}, SlowReaderCase{30'000, 100, 50ms}),
    [](const ::testing::TestParamInfo<SlowReaderCase>& info) {
        const auto& c = info.param;
        return "At" + std::to_string(c.rate / 1000) + "KBps_" + std::to_string(c.silent) + "Silent" +
               std::to_string(c.apart.count()) + "msApart";
    });

// Twenty browsers on slow links (100 KB/s through a 64 KiB buffer: a club's
// members opening the page when a net starts) open 50 ms apart, all before
// any has taken its first step, so four of them must give way at the
// opening cap. Those that came first read their whole snapshot, and no
// more give way than the cap needs.
TEST_F(StreamPingTest, OfBrowsersOnSlowLinksOpeningTogetherTheFirstStay) {
    constexpr int browsers = 20;
    constexpr auto apart = 50ms;
    constexpr std::size_t rate = 100'000;
    // Each reads at its pace until well after the last has opened, then as
    // fast as bytes come.
    constexpr auto paced = 3s;
    start(WebHub::default_client_budget, WebTimings{});
    const std::size_t replay_bytes = rate * 3 + 512 * 1024;
    fill_replay(static_cast<int>(replay_bytes / (20 * 1024)) + 1);

    struct Outcome {
        bool opened = false;
        std::optional<std::size_t> snapshot;  // none: reset before it was whole
        Clock::time_point opened_at, done_at;
    };
    const auto start_at = Clock::now();
    std::vector<std::future<Outcome>> outcomes;
    for (int i = 0; i < browsers; ++i)
        outcomes.push_back(std::async(std::launch::async, [&, i] {
            Outcome outcome;
            std::this_thread::sleep_until(start_at + i * apart);
            test::WsClient browser(port, {}, 64 * 1024);
            outcome.opened = browser.open();
            outcome.opened_at = Clock::now();
            if (!outcome.opened) return outcome;
            browser.pace_reads(rate, paced);
            if (const auto text = browser.next_text(15000)) outcome.snapshot = text->size();
            outcome.done_at = Clock::now();
            return outcome;
        }));
    std::vector<Outcome> done;
    for (auto& outcome : outcomes) done.push_back(outcome.get());

    std::vector<int> gave_way;
    Clock::time_point last_opened;
    for (int i = 0; i < browsers; ++i) {
        const auto& outcome = done[static_cast<std::size_t>(i)];
        ASSERT_TRUE(outcome.opened) << "browser " << i + 1 << " was refused";
        last_opened = std::max(last_opened, outcome.opened_at);
        if (!outcome.snapshot)
            gave_way.push_back(i + 1);
        else
            EXPECT_GT(*outcome.snapshot, replay_bytes) << "browser " << i + 1;
    }
    EXPECT_EQ(gave_way.size(), 4u) << "16 may be opening at once";
    // The first eight had stopped moving since they arrived long before the
    // cap was reached, like streams that never read; they keep their place.
    for (const int browser : gave_way) EXPECT_GT(browser, 8) << "browser " << browser << " gave way";
    EXPECT_GT(done.front().done_at, last_opened) << "the first snapshot was read before the last browser opened: "
                                                    "the test proves nothing";
}

using AnswerTest = StreamPingTest;

// An answer is written as its client takes it: a client on a slow link gets
// all of it, however long that takes, while the socket goes on taking
// bytes; one that takes nothing is dropped once the deadline has passed
// with nothing taken.
TEST_F(AnswerTest, AnAnswerGoesOnWhileItsClientTakesItAndEndsWhenItTakesNothing) {
    constexpr auto stall = 500ms;
    start(WebHub::default_client_budget, WebTimings{.answer_stall = stall});
    fill_replay();
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    test::TcpClient idle(port);
    ASSERT_TRUE(idle.send_all(request));
    test::TcpClient slow(port);
    ASSERT_TRUE(slow.send_all(request));
    slow.pace_reads(2'000'000);
    const auto start_at = Clock::now();
    const auto reply = test::read_reply(slow, 2000);
    const auto took = Clock::now() - start_at;
    ASSERT_EQ(reply.status, 200) << "cut off after "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_GT(reply.body.size(), 8'000'000u);
    EXPECT_GT(took, 4 * stall) << "the answer came whole within one deadline: the test proves nothing";
    EXPECT_TRUE(test::closed_by_server(idle.fd(), 5s)) << "the client that takes nothing was never dropped";
}

}  // namespace
}  // namespace vyr
