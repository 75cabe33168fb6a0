#pragma once
// An AGWPE link of the station to a fake AGWPE server on 127.0.0.1, made by
// the connect command, with the helpers its tests share.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <thread>

#include "station/runtime.h"
#include "station/state.h"
#include "commands/agw_commands.h"
#include "commands/connection_lookup.h"
#include "files/daily_log.h"
#include "files/settings_file.h"
#include "support/await_on.h"
#include "support/data_folder.h"
#include "support/fake_agw_server.h"
#include "support/temp_dir.h"

namespace vyr::test {

using namespace std::chrono_literals;

class AgwLinkTest : public DataFolderTest {
protected:
    // `server_receive_buffer` > 0: a server whose socket takes little while
    // it does not read, so the station's writes back up at once.
    explicit AgwLinkTest(int server_receive_buffer = 0) : server(server_receive_buffer) {}

    void TearDown() override {
        remove_connection(*state, "L1");
        DataFolderTest::TearDown();
    }

    void save_settings(bool board_enabled, std::string board_call = "BBS", std::uint8_t board_ssid = 1) {
        AppSettings s = default_settings();
        s.callsign = "N0CALL";
        s.messageBoardEnabled = board_enabled;
        s.messageBoardCallsign = std::move(board_call);
        s.messageBoardSsid = board_ssid;
        ASSERT_FALSE(save_settings_file(s).has_value());
    }

    // Runs a connect command on the runtime and waits for its answer.
    CommandResult run(boost::asio::awaitable<CommandResult> command) {
        std::optional<CommandResult> result;
        boost::asio::co_spawn(
            runtime.executor(),
            [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(command)); },
            boost::asio::use_future)
            .get();
        return *result;
    }

    CommandResult connect(std::string callsign = "N0CALL", std::uint8_t ssid = 0) {
        return run(agw_connect(state, sink, "L1", "AGW", server.host(), server.port(), std::move(callsign), ssid,
                               timings));
    }

    // Connects and waits for the three start-up frames to arrive.
    void connect_ready() {
        ASSERT_TRUE(connect().is_ok());
        ASSERT_GE(server.wait_for_frames(2).size(), 2u);
    }

    std::vector<RecordedEvent> wait_events(std::string_view name, std::size_t n,
                                           std::chrono::milliseconds timeout = 3000ms) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            auto got = sink->named(name);
            if (got.size() >= n) return got;
            std::this_thread::sleep_for(2ms);
        }
        return sink->named(name);
    }

    // Frames of a kind the server received, once at least n of them are there.
    std::vector<FakeAgwFrame> wait_kind(char kind, std::size_t n, std::chrono::milliseconds timeout = 3000ms) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        std::vector<FakeAgwFrame> out;
        while (std::chrono::steady_clock::now() < until) {
            out.clear();
            for (auto& f : server.frames())
                if (f.kind == static_cast<std::uint8_t>(kind)) out.push_back(f);
            if (out.size() >= n) break;
            std::this_thread::sleep_for(2ms);
        }
        return out;
    }

    // The receive task has handled everything sent before: an 'E' marker
    // sent last has come back as its system message.
    void sync(int marker) {
        const std::string text = "sync " + std::to_string(marker);
        server.send_frame('E', "", "", text);
        const auto until = std::chrono::steady_clock::now() + 3000ms;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& e : sink->named("system-message"))
                if (e.payload["text"] == "AGW: " + text) return;
            std::this_thread::sleep_for(2ms);
        }
        FAIL() << "receive task did not get to " << text;
    }

    std::string raw_log() const { return test::read_log(log_file_path("raw")); }
    // A read's log lines reach the writer once the whole read is handled,
    // which may be after the frames its handling sent have arrived here.
    bool raw_log_gets(std::string_view line) const {
        return test::wait_until([&] { return raw_log().find(line) != std::string::npos; });
    }

    ConnectionRef link() { return find_connection(*state, "L1"); }

    // The link's waits for the next connect; a lost link is reported after
    // two quick retries.
    TncTimings timings = [] {
        TncTimings t;
        t.read_retry_pause = 20ms;
        return t;
    }();
    Runtime runtime{2};
    test::FakeAgwServer server;
    AppStateRef state = std::make_shared<AppState>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

}  // namespace vyr::test
