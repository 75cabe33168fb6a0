// The event stream against browsers that stop reading, with the server in
// this process so that its pings come every half second instead of every
// 25 s: a browser that reads stays, one that does not (or only pretends to
// answer) is closed within two pings, and one dropped for holding more than
// its share of the budget is closed at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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
    void start(std::size_t pending_budget = WebHub::default_pending_budget,
               std::chrono::milliseconds pings_every = ping_interval) {
        hub = std::make_shared<WebHub>(pending_budget);
        std::promise<unsigned short> bound;
        spawn_serve_web(ioc, "127.0.0.1:0", std::make_shared<AppState>(), hub,
                        {.listening = [&](unsigned short p) { bound.set_value(p); }, .done = {}},
                        StreamTimings{pings_every});
        network = std::thread([this] { ioc.run(); });
        port = bound.get_future().get();
    }
    void TearDown() override {
        stop_events();
        ioc.stop();
        if (network.joinable()) network.join();
        test::DataFolderTest::TearDown();
    }

    // Events of `size` bytes of text, one every `every`, until stop_events.
    void start_events(std::size_t size, std::chrono::microseconds every) {
        events = std::thread([this, size, every] {
            for (int n = 0; !stopping; ++n) {
                hub->broadcast("unproto-frame", Json{{"n", n}, {"text", std::string(size, 'x')}});
                std::this_thread::sleep_for(every);
            }
        });
    }
    void stop_events() {
        stopping = true;
        if (events.joinable()) events.join();
    }

    WebHubPtr hub;
    boost::asio::io_context ioc;
    std::thread network;
    std::thread events;
    std::atomic<bool> stopping = false;
    unsigned short port = 0;
};

// Whether the server ended the connection within `limit`, looking without
// reading (reading would make the client a good one). A client that is not
// reading is reset, so it sees the end at once, ahead of what it left unread.
bool closed_by_server(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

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
    auto reader = std::async(std::launch::async, [&] { return read_as_a_browser(reading, Clock::now() + 5 * ping_interval); });

    const auto start_at = Clock::now();
    std::atomic<bool> pretending_closed = false;
    auto pretender = std::async(std::launch::async, [&] {
        while (Clock::now() - start_at < 4 * ping_interval && !pretending_closed) {
            pretending.send_pong(std::string(8, '\0'));
            if (closed_by_server(pretending.fd(), 50ms)) pretending_closed = true;
        }
    });
    EXPECT_TRUE(closed_by_server(silent.fd(), 4 * ping_interval)) << "the silent browser was never closed";
    EXPECT_LE(Clock::now() - start_at, 3 * ping_interval);
    pretender.get();
    EXPECT_TRUE(pretending_closed) << "answers without reading kept a browser open";
    // The reading one got its snapshot and the events all along (one every
    // 20 ms for 2.5 s).
    EXPECT_GT(reader.get(), 100);
}

TEST_F(StreamPingTest, ABrowserOverItsShareOfTheBudgetIsClosedAtOnceWhileTheOthersGoOn) {
    // Pings far apart, so that only the budget can close anyone here.
    start(256 * 1024, 30s);
    // A replay of about 8 MB: a new browser's snapshot holds all of it
    // until it is written whole.
    for (int n = 0; n < 390; ++n) hub->broadcast("unproto-frame", Json{{"n", n}, {"text", std::string(20 * 1024, 'x')}});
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
    EXPECT_TRUE(closed_by_server(silent.fd(), 5s)) << "the browser over the budget was never closed";
    EXPECT_LT(Clock::now() - start_at, 1s);
    EXPECT_GT(reader.get(), 200) << "the reading browser was closed or starved";
}

}  // namespace
}  // namespace vyr
