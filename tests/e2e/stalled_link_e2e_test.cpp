// Two KISS links through the web mode, one to a TNC that stops reading: the
// healthy link, the state snapshot and a new browser are served at once
// while the other link's writes back up, and the stalled link ends with the
// link-loss event once, after its write deadline.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "ax25/ax25.h"
#include "support/await_on.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Far below the link's 5 s write deadline, with room for a loaded machine.
constexpr auto kPrompt = 1s;

std::string connect_body(const std::string& id, unsigned short tnc_port) {
    return R"({"cmd":"kiss_connect","args":{"id":")" + id + R"(","label":"","host":"127.0.0.1","port":)" +
           std::to_string(tnc_port) + R"(,"callsign":"QQ0AAA","ssid":0}})";
}

std::string ui_body(const std::string& id, const std::string& text) {
    return R"({"cmd":"ax25_send_ui","args":{"connId":")" + id + R"(","dest":"CQ","destSsid":0,"text":")" + text +
           R"(","via":""}})";
}

// Collects the stream's events in the background, so the test can look at
// them while it drives the station.
class EventLog {
public:
    explicit EventLog(unsigned short port) : ws_(port) {
        ok_ = ws_.open() && ws_.next_text().has_value();  // the snapshot
        if (ok_) reader_ = std::thread([this] { run(); });
    }
    ~EventLog() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    bool ok() const { return ok_; }
    // The payloads of one event so far.
    std::vector<json> named(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const auto& [event, payload, at] : events_)
            if (event == name) out.push_back(payload);
        return out;
    }
    // When the first event with this name and payload arrived.
    std::optional<clock_type::time_point> first(const std::string& name, const json& payload) {
        std::lock_guard lock(mutex_);
        for (const auto& [event, p, at] : events_)
            if (event == name && p == payload) return at;
        return std::nullopt;
    }

private:
    void run() {
        while (!stop_) {
            const auto text = ws_.next_text(100);
            if (!text) continue;
            const auto message = json::parse(*text, nullptr, false);
            if (!message.is_object() || !message.contains("event")) continue;
            std::lock_guard lock(mutex_);
            events_.emplace_back(message["event"].get<std::string>(), message.value("payload", json()),
                                 clock_type::now());
        }
    }

    WsClient ws_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::tuple<std::string, json, clock_type::time_point>> events_;
};

// Runs `op` and answers how long it took.
template <class Op>
clock_type::duration timed(Op op) {
    const auto start = clock_type::now();
    op();
    return clock_type::now() - start;
}

TEST(StalledLinkE2eTest, AStalledTncNeverDelaysTheOtherLinkTheSnapshotOrANewBrowser) {
    WebServer server;
    ASSERT_TRUE(server.ready());
    const auto port = server.port();
    FakeKissTnc healthy;
    FakeKissTnc stalled(4096);
    EventLog log(port);
    ASSERT_TRUE(log.ok());

    const std::string ok = R"({"ok":true,"value":null})";
    ASSERT_EQ(invoke(port, connect_body("good", healthy.port())).body, ok);
    ASSERT_EQ(invoke(port, connect_body("stuck", stalled.port())).body, ok);
    ASSERT_TRUE(healthy.wait_for_clients(1));
    ASSERT_TRUE(stalled.wait_for_clients(1));

    // The stalled TNC stops reading. Frames go to it until its socket's
    // buffers and then the writer's bounded queue are full: every command
    // is answered at once, the last one with the full queue's error.
    stalled.pause_reading(true);
    const std::string text(8 * 1024, 'x');
    const json full{{"ok", false}, {"error", "KISS write error: No buffer space available (os error 105)"}};
    bool queue_full = false;
    for (int i = 0; i < 2000 && !queue_full; ++i) {
        json reply;
        const auto took = timed([&] { reply = json::parse(invoke(port, ui_body("stuck", text)).body); });
        ASSERT_LT(took, kPrompt) << "frame " << i;
        queue_full = reply == full;
        if (!queue_full) {
            ASSERT_EQ(reply, json::parse(ok)) << "frame " << i;
        }
    }
    ASSERT_TRUE(queue_full);
    const auto flooded = clock_type::now();

    // Meanwhile the healthy link, the snapshot and a new browser are served
    // at once.
    // Enough frames on the healthy link that its small events also fill the
    // replay a new browser gets, so what the snapshot costs below is not the
    // stalled link's large frames.
    HttpReply reply;
    constexpr int healthy_frames = 450;  // more than the replay holds
    for (int i = 0; i < healthy_frames; ++i) {
        EXPECT_LT(timed([&] { reply = invoke(port, ui_body("good", "hello " + std::to_string(i))); }), kPrompt) << i;
        ASSERT_EQ(reply.body, ok) << i;
    }
    // The three parameters, then the UI frames.
    ASSERT_TRUE(healthy.wait_for_frames(3 + healthy_frames).size() >= 3 + healthy_frames);

    EXPECT_LT(timed([&] {
                  reply = invoke(port, R"({"cmd":"ax25_connect","args":{"connId":"good","tab":0,"remote":"QQ0BBB","remoteSsid":0,"via":""}})");
              }),
              kPrompt);
    EXPECT_EQ(reply.body, ok);
    const std::vector<std::string> no_digis;
    healthy.send_data_frame(build_frame("QQ0AAA", 0, "QQ0BBB", 0, 0x73, {}, no_digis, false));  // UA, final
    ASSERT_TRUE(wait_until([&] { return !log.named("session-connected").empty(); }));
    EXPECT_LT(timed([&] {
                  reply = invoke(port, R"({"cmd":"ax25_send_iframe","args":{"connId":"good","tab":0,"text":"hi"}})");
              }),
              kPrompt);
    EXPECT_EQ(reply.body, ok);
    EXPECT_LT(timed([&] { reply = invoke(port, R"({"cmd":"ax25_disconnect","args":{"connId":"good","tab":0}})"); }),
              kPrompt);
    EXPECT_EQ(reply.body, ok);

    json state;
    EXPECT_LT(timed([&] { state = json::parse(http_get(port, "/api/state").body); }), kPrompt);
    ASSERT_EQ(state["connections"].size(), 2u);
    EXPECT_EQ(state["connections"][0]["id"], "good");
    EXPECT_EQ(state["connections"][0]["tabs"][0]["state"], "AwaitingDisconnect");
    EXPECT_EQ(state["connections"][1]["id"], "stuck");

    std::optional<std::string> snapshot;
    EXPECT_LT(timed([&] {
                  WsClient late(port);
                  snapshot = late.next_text();
              }),
              kPrompt);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(json::parse(*snapshot)["type"], "snapshot");

    // The stalled link ends the link-loss way after its one write deadline
    // (5 s), once; the healthy one stays.
    const json stuck{{"id", "stuck"}};
    ASSERT_TRUE(wait_until([&] { return log.first("tnc-disconnected", stuck).has_value(); }, 20s));
    EXPECT_GE(*log.first("tnc-disconnected", stuck) - flooded, 3s);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(log.named("tnc-disconnected"), std::vector<json>{stuck});
    state = json::parse(http_get(port, "/api/state").body);
    EXPECT_EQ(state["connections"][0]["connected"], true);
    EXPECT_EQ(state["connections"][1]["connected"], false);
    EXPECT_EQ(json::parse(invoke(port, ui_body("stuck", "after")).body),
              (json{{"ok", false}, {"error", "Not connected to TNC"}}));
}

}  // namespace
}  // namespace vyr::test
