// A receive loop that finds the log writer's queue full stops reading its
// TNC until the writer has made room: the frames wait in the socket, and
// every one of them reaches the raw log once the writer goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ax25/ax25.h"
#include "commands/agw_commands.h"
#include "commands/connection_lookup.h"
#include "commands/tnc_commands.h"
#include "files/daily_log.h"
#include "files/log_writer.h"
#include "support/every_link.h"
#include "support/await_on.h"
#include "support/data_folder.h"
#include "support/fake_agw_server.h"
#include "support/fake_kiss_tnc.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;

// Each frame's text, numbered so the log shows whether all came in order.
std::string frame_text(int i) {
    char head[16];
    std::snprintf(head, sizeof head, "frame %06d ", i);
    return head + std::string(200, 'x');
}

class LogHoldBackTest : public test::DataFolderTest {
protected:
    void TearDown() override {
        testing_only::hold_log_writer(false);
        test::tear_down_every_link(*state);
        test::DataFolderTest::TearDown();
    }

    TncTimings timings() const {
        TncTimings t;
        t.read_retry_pause = 20ms;
        t.beacon_wake = 10s;
        return t;
    }

    Runtime rt{2};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppStateRef state = std::make_shared<AppState>();
    test::FakeKissTnc kiss_tnc;
    test::FakeAgwServer agw_server;
};

TEST_F(LogHoldBackTest, AFullLogQueueHoldsTheTncBackAndLosesNoEntry) {
    // Over 5 MiB of dumps against a queue of 4 MiB.
    constexpr int kFrames = 6000;
    const struct {
        const char* transport;
        std::function<bool()> connect;
        std::function<bool(int)> send;
    } links[] = {
        {"KISS",
         [&] {
             return test::await_on(rt, kiss_connect(state, sink, "k1", "KISS", "127.0.0.1", kiss_tnc.port(),
                                                    "QQ0AAA", 0, timings()))
                 .is_ok();
         },
         [&](int i) {
             const auto text = frame_text(i);
             const std::vector<std::uint8_t> info(text.begin(), text.end());
             return kiss_tnc.send_data_frame(build_ui_frame("QQ2BBB", 0, "QQ1AAA", 0, info, {}));
         }},
        {"AGWPE",
         [&] {
             return test::await_on(rt, agw_connect(state, sink, "a1", "AGW", agw_server.host(), agw_server.port(),
                                                   "QQ0AAA", 0, timings()))
                 .is_ok();
         },
         [&](int i) { return agw_server.send_frame('U', "QQ1AAA", "QQ2BBB", frame_text(i)); }},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.transport);
        std::filesystem::remove(log_file_path("raw"));
        ASSERT_TRUE(link.connect());
        const auto events_before = sink->size();
        testing_only::hold_log_writer(true);
        std::thread tnc([&] {
            for (int i = 0; i < kFrames; ++i)
                if (!link.send(i)) return;
        });
        // Held until the queue is full, or (were nothing held back) until
        // every frame was handled.
        EXPECT_TRUE(test::wait_until([&] { return log_queue_full() || sink->size() >= events_before + kFrames; },
                                     10s));
        testing_only::hold_log_writer(false);
        tnc.join();
        ASSERT_TRUE(test::wait_until(
            [&] { return test::read_log(log_file_path("raw")).find(frame_text(kFrames - 1)) != std::string::npos; }, 10s));
        const auto raw = test::read_log(log_file_path("raw"));
        EXPECT_EQ(raw.find("could not be written"), std::string::npos);
        std::size_t at = 0;
        int found = 0;
        for (int i = 0; i < kFrames; ++i, ++found) {
            at = raw.find(frame_text(i), at);
            if (at == std::string::npos) break;
        }
        EXPECT_EQ(found, kFrames) << "the first frame missing from the raw log";
        test::tear_down_every_link(*state);
    }
}

}  // namespace
}  // namespace vyr
