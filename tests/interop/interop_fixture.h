#pragma once
// One interoperability test: a pair of real software TNCs (A and B), the
// program in web mode as the station on A, driven over HTTP and watched on
// its WebSocket, and the scripted stations on B. When a test fails, the
// end of both TNC logs and every event the program raised are printed.
#include <gtest/gtest.h>

#include <thread>

#include <mutex>

#include <condition_variable>

#include <atomic>

#include <chrono>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "interop/agw_station.h"
#include "interop/direwolf_pair.h"

namespace vyr::test {

using nlohmann::json;

// Budget for anything that crosses the simulated channel: a frame takes well
// under a second, a lost one is repeated after a few seconds.
inline constexpr std::chrono::seconds air_budget{20};

// The program's events as its browser sees them. A thread reads the stream
// all along, as a browser does, so the station's pings are answered while a
// test is busy with the TNCs alone and the stream is never taken for silent.
class StationEvents {
public:
    explicit StationEvents(unsigned short port) : ws_(port) {
        open_ = ws_.open() && ws_.next_text();
        if (open_) reader_ = std::thread([this] { read(); });
    }
    ~StationEvents() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    StationEvents(const StationEvents&) = delete;
    StationEvents& operator=(const StationEvents&) = delete;
    bool open() const { return open_; }

    // Waits for an event of that name whose payload `accept` takes, among
    // those already seen and those to come; each event is handed out once.
    template <typename Accept>
    std::optional<json> wait(const std::string& name, Accept accept, std::chrono::milliseconds limit = air_budget) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        for (std::size_t i = 0;; ++i) {
            while (i >= events_.size()) {
                if (!arrived_.wait_until(lock, end, [&] { return i < events_.size() || ended_; }) ||
                    i >= events_.size())
                    return std::nullopt;
            }
            auto& [event, taken] = events_[i];
            if (!taken && event.is_object() && event.value("event", "") == name && accept(event["payload"])) {
                taken = true;
                return event["payload"];
            }
        }
    }
    std::optional<json> wait(const std::string& name, std::chrono::milliseconds limit = air_budget) {
        return wait(name, [](const json&) { return true; }, limit);
    }

    // Names of every event seen so far, in order.
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(e.first.is_object() ? e.first.value("event", "") : "(not JSON)");
        return out;
    }

    std::string describe() const {
        std::lock_guard lock(mutex_);
        std::ostringstream out;
        for (const auto& e : events_) out << "  " << e.first.dump() << "\n";
        return out.str();
    }

private:
    void read() {
        while (!stop_) {
            const auto began = std::chrono::steady_clock::now();
            const auto frame = ws_.next_frame(200);
            if (!frame) {
                // A closed stream fails at once; a quiet one after the wait.
                if (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(100))
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (frame->first == 0x8) break;
            if (frame->first != 0x1) continue;
            std::lock_guard lock(mutex_);
            events_.push_back({json::parse(frame->second, nullptr, false), false});
            arrived_.notify_all();
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        arrived_.notify_all();
    }

    WsClient ws_;
    bool open_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    bool ended_ = false;
    std::vector<std::pair<json, bool>> events_;
    std::thread reader_;
};

class InteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        pair_.emplace(std::string(info->test_suite_name()) + "." + info->name(), channel());
        ASSERT_TRUE(pair_->ready()) << pair_->error();
        ASSERT_TRUE(server_.ready()) << "the program did not start in web mode: " << server_.run().err();
        events_.emplace(server_.port());
        ASSERT_TRUE(events_->open()) << "no WebSocket snapshot from the program";
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << pair_->report();
            if (events_) std::cerr << "--- events the program raised ---\n" << events_->describe();
        }
    }

    // The channel between the TNCs: loss-free unless a suite says otherwise.
    virtual ChannelOptions channel() const { return {}; }

    const SoftTnc& a() const { return pair_->a(); }
    const SoftTnc& b() const { return pair_->b(); }
    DirewolfPair& pair() { return *pair_; }
    // The program's data folder (its settings and the board's files).
    std::filesystem::path data_dir() const { return server_.data_dir(); }
    StationEvents& events() { return *events_; }

    // Runs a command; its reply as {"ok", "value"} or {"error", "ok"}.
    json run(const std::string& cmd, const json& args = json::object()) {
        const auto reply = invoke(server_.port(), json{{"cmd", cmd}, {"args", args}}.dump());
        return json::parse(reply.body, nullptr, false);
    }
    // Runs a command that must succeed.
    json run_ok(const std::string& cmd, const json& args = json::object()) {
        const auto reply = run(cmd, args);
        const bool ok = reply.is_object() && reply.value("ok", false);
        EXPECT_TRUE(ok) << cmd << " " << args.dump() << " answered " << reply.dump();
        return ok ? reply.value("value", json()) : json();
    }

    // The station settings every test starts from: callsign QQ0AAA and fast
    // channel parameters, each different from the TNC's own configuration
    // so that the test sees which one is in force.
    static json station_settings() {
        return {{"callsign", "QQ0AAA"}, {"kissTxdelay", 8},  {"kissP", 250},
                {"kissSlotTime", 2},    {"kissT1Ms", 3000}, {"kissN2Max", 10}};
    }
    void save_settings(const json& settings) { run_ok("save_settings", {{"settings", settings}}); }

    // The program's KISS link to TNC A, link id "a".
    void connect_kiss() {
        run_ok("kiss_connect", {{"id", "a"}, {"label", "A"}, {"host", "127.0.0.1"}, {"port", a().kiss_port},
                                {"callsign", "QQ0AAA"}, {"ssid", 0}});
        ASSERT_TRUE(events().wait("tnc-connected")) << "no \"tnc-connected\" after the KISS connect";
    }
    // The program as TNC A's AGWPE client, link id "a".
    void connect_agw() {
        run_ok("agw_connect", {{"id", "a"}, {"label", "A"}, {"host", "127.0.0.1"}, {"port", a().agw_port},
                               {"callsign", "QQ0AAA"}, {"ssid", 0}});
        ASSERT_TRUE(events().wait("tnc-connected")) << "no \"tnc-connected\" after the AGWPE connect";
        ASSERT_TRUE(events().wait("system-message",
                                  [](const json& p) { return p.value("text", "") == "AGW registered: QQ0AAA"; }))
            << "TNC A did not accept the station's registration";
    }

    // A scripted station on TNC B with its callsign registered there.
    std::unique_ptr<AgwStation> station_on_b(const std::string& call) {
        auto station = std::make_unique<AgwStation>(b().agw_port);
        EXPECT_TRUE(station->connected()) << "no AGWPE connection to TNC B";
        EXPECT_TRUE(station->register_call(call)) << "TNC B did not register " << call << ":\n" << station->describe();
        return station;
    }

private:
    std::optional<DirewolfPair> pair_;
    WebServer server_;
    std::optional<StationEvents> events_;
};

// Hexadecimal bytes as the program's monitor writes them ("C0 DB 41").
inline std::string hex_bytes(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace vyr::test
