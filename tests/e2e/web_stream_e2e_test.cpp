// The event stream as browsers get it from the built program: every text
// once and in order for a browser that reads, the count of what it missed
// for one that fell behind, and pongs in the middle of the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "ax25/ax25.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::test {
namespace {

// Frames carry "#<n>." in their text, so a receiver can tell which it got.
ByteVec numbered_frames(std::uint64_t first, std::uint64_t count) {
    const std::string padding(200, '.');
    ByteVec out;
    for (std::uint64_t n = first; n < first + count; ++n) {
        const auto wrapped = kiss_wrap(
            build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes("#" + std::to_string(n) + "." + padding), {}));
        out.insert(out.end(), wrapped.begin(), wrapped.end());
    }
    return out;
}

// What one browser read after its snapshot.
struct Received {
    std::vector<std::uint64_t> numbers;  // of the numbered frames, in arrival order
    std::vector<std::uint64_t> missed;   // the counts of its fell-behind notices
    std::uint64_t texts = 0;             // every event text, numbered or not
};

// Reads texts until frame `last` or until nothing comes for `quiet_ms`.
Received read_until(WsClient& ws, std::uint64_t last, int quiet_ms) {
    Received got;
    while (auto text = ws.next_text(quiet_ms)) {
        static const std::string notice = "Browser fell behind \xE2\x80\x94 ";
        if (const auto at = text->find(notice); at != std::string::npos) {
            got.missed.push_back(std::strtoull(text->c_str() + at + notice.size(), nullptr, 10));
            continue;
        }
        ++got.texts;
        const auto at = text->find("\"info\":\"#");
        if (at == std::string::npos) continue;
        got.numbers.push_back(std::strtoull(text->c_str() + at + 9, nullptr, 10));
        if (got.numbers.back() == last) break;
    }
    return got;
}

bool strictly_increasing(const std::vector<std::uint64_t>& v) {
    return std::adjacent_find(v.begin(), v.end(), std::greater_equal<>()) == v.end();
}

class WebStreamE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.run().err();
        const auto reply = invoke(server.port(), R"({"cmd":"kiss_connect","args":{"id":"c1","label":"","host":"127.0.0.1","port":)" +
                                                     std::to_string(tnc.port()) + R"(,"callsign":"QQ0AAA","ssid":0}})");
        ASSERT_EQ(reply.body, R"({"ok":true,"value":null})");
        ASSERT_TRUE(tnc.wait_for_clients(1));
    }
    WebServer server;
    FakeKissTnc tnc;
};

TEST_F(WebStreamE2eTest, ABrowserThatStopsReadingIsToldWhatItMissedWhileAReadingOneGetsEverything) {
    WsClient reading(server.port());
    WsClient stalled(server.port());
    ASSERT_TRUE(reading.open() && stalled.open());
    ASSERT_TRUE(reading.next_text() && stalled.next_text());  // the snapshots
    // Far more than the stalled browser's socket and queue hold.
    constexpr std::uint64_t total = 20000;
    Received fast;
    std::thread reader([&] { fast = read_until(reading, total, 10000); });
    // At a pace the reading browser keeps up with even on a busy machine.
    for (std::uint64_t first = 1; first <= total; first += 100) {
        ASSERT_TRUE(tnc.send(numbered_frames(first, 100)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    ASSERT_FALSE(fast.numbers.empty());
    EXPECT_EQ(fast.numbers.size(), total);
    EXPECT_TRUE(strictly_increasing(fast.numbers));
    EXPECT_TRUE(fast.missed.empty());

    // Well within the write deadline, the stalled browser reads again: what
    // is left of the write it stalled in, then the notice, then the rest.
    const auto slow = read_until(stalled, total, 5000);
    ASSERT_FALSE(slow.numbers.empty());
    EXPECT_EQ(slow.numbers.back(), total);
    EXPECT_TRUE(strictly_increasing(slow.numbers));
    ASSERT_FALSE(slow.missed.empty());
    std::uint64_t missed = 0;
    for (auto m : slow.missed) missed += m;
    EXPECT_EQ(slow.texts + missed, fast.texts) << "every text is either received or counted as missed";
}

TEST_F(WebStreamE2eTest, APingInTheMiddleOfTheStreamIsAnsweredAndTheStreamGoesOnInOrder) {
    WsClient ws(server.port());
    ASSERT_TRUE(ws.open());
    ASSERT_TRUE(ws.next_text());
    std::uint64_t next = 1;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(tnc.send(numbered_frames(next, 20)));
        ASSERT_TRUE(ws.send_ping("round " + std::to_string(round)));
        ASSERT_TRUE(tnc.send(numbered_frames(next + 20, 20)));
        std::vector<std::uint64_t> numbers;
        bool ponged = false;
        while (numbers.size() < 40 || !ponged) {
            const auto frame = ws.next_frame();
            ASSERT_TRUE(frame) << "round " << round << ": " << numbers.size() << " frames, pong " << ponged;
            if (frame->first == 0xA) {
                EXPECT_EQ(frame->second, "round " + std::to_string(round));
                ponged = true;
            }
            const auto at = frame->second.find("\"info\":\"#");
            if (frame->first == 0x1 && at != std::string::npos)
                numbers.push_back(std::strtoull(frame->second.c_str() + at + 9, nullptr, 10));
        }
        for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], next + i);
        next += 40;
    }
}

}  // namespace
}  // namespace vyr::test
