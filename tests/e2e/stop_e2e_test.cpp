// Web mode stopped by SIGINT (Ctrl-C) or SIGTERM (a service manager): what
// the station acknowledged before the signal is on disk afterwards, a save
// under way is finished and answered, the TNC link is closed and the
// program ends with status 0; from the stop's start no connection or
// request is taken; a second signal during that stop ends it at once. The
// program runs on a disk whose syncs the test holds (held_fsync.cpp), so a
// save is under way for as long as the test needs.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "ax25/ax25.h"
#include "board/board_json.h"
#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "support/await_on.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const char* const kStation = "QQ0AAA";
const char* const kBoard = "QQ0BBS";  // the board's SSID is 1
constexpr std::uint8_t kSabm = 0x3F;  // with the poll bit
constexpr std::uint8_t kUa = 0x73;    // with the final bit

std::string signal_name(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// The program in web mode with its board on, a KISS link to a fake TNC, and
// a gate on its disk's syncs.
class HeldDiskStation {
public:
    HeldDiskStation() {
        server_.emplace(std::vector<std::string>{},
                        preloading(VYR_HELD_FSYNC, {"VYR_TEST_FSYNC_GATE=" + gate().string()}));
        if (!server_->ready()) return;
        const auto settings = json{{"callsign", kStation}, {"messageBoardEnabled", true}, {"messageBoardCallsign", kBoard}};
        ready_ = call("save_settings", {{"settings", settings}}) == json{{"ok", true}, {"value", nullptr}} &&
                 call("kiss_connect", {{"id", "c1"},
                                       {"label", "Home"},
                                       {"host", "127.0.0.1"},
                                       {"port", tnc_.port()},
                                       {"callsign", kStation},
                                       {"ssid", 0}}) == json{{"ok", true}, {"value", nullptr}} &&
                 tnc_.wait_for_clients(1);
    }
    ~HeldDiskStation() {
        std::filesystem::remove(gate());  // a program still held lets go
        if (held_.valid()) held_.wait();
    }

    bool ready() const { return ready_; }
    std::string why_not() { return server_->run().err(); }
    unsigned short port() const { return server_->port(); }
    ProgramRun& run() { return server_->run(); }
    FakeKissTnc& tnc() { return tnc_; }
    std::string file(const std::string& name) const { return read_file(server_->data_dir() / name); }
    std::string log(const std::string& category) const { return day_logs(server_->data_dir(), category); }

    json call(const std::string& cmd, const json& args = json::object()) {
        return json::parse(invoke(server_->port(), json{{"cmd", cmd}, {"args", args}}.dump(), 10000).body, nullptr,
                           false);
    }

    // A remote station connects to the board: the station's UA and its
    // greeting say it was heard.
    bool board_hears(const std::string& remote) {
        const std::vector<std::string> no_digis;
        tnc_.send_data_frame(build_frame(kBoard, 1, remote, 0, kSabm, {}, no_digis, true));
        return wait_until(
            [&] {
                bool answered = false, greeted = false;
                for (const auto& f : tnc_.frames()) {
                    const auto frame = parse_ax25_frame(f.data);
                    if (!frame || frame->dest != remote) continue;
                    answered = answered || frame->control == kUa;
                    greeted = greeted || std::string(frame->info.begin(), frame->info.end()).find("Welcome") !=
                                             std::string::npos;
                }
                return answered && greeted;
            },
            10s);
    }

    // Starts a settings save and holds it at its first sync until the gate
    // goes; true once it is held there. Its HTTP answer is kept for
    // held_answer().
    bool hold_a_settings_save(const std::string& beacon) {
        write_file(gate(), "");
        const auto port = server_->port();
        const auto settings = json{{"callsign", kStation},
                                   {"messageBoardEnabled", true},
                                   {"messageBoardCallsign", kBoard},
                                   {"beacon", beacon}};
        held_ = std::async(std::launch::async, [port, settings] {
            return invoke(port, json{{"cmd", "save_settings"}, {"args", {{"settings", settings}}}}.dump(), 60000);
        });
        // The backup's copy is the save's first sync.
        return wait_until([&] { return std::filesystem::exists(server_->data_dir() / "settings.json.bak.tmp"); }, 10s);
    }
    void release_the_disk() { std::filesystem::remove(gate()); }
    // The held save's answer; status 0 when none came before its connection ended.
    HttpReply held_answer() { return held_.get(); }

private:
    std::filesystem::path gate() const { return gate_folder_.path() / "gate"; }

    TempDir gate_folder_;
    FakeKissTnc tnc_;
    std::optional<WebServer> server_;
    std::future<HttpReply> held_;
    bool ready_ = false;
};

TEST(StopE2eTest, AStopSignalWritesWhatWasAcknowledgedFinishesAndAnswersTheSaveUnderWayAndEndsWithStatus0) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_name(signal));
        HeldDiskStation station;
        ASSERT_TRUE(station.ready()) << station.why_not();
        ASSERT_EQ(station.call("pbbs_admin_open")["ok"], true);
        json stored;
        for (const std::string line : {"S ALL", "before the stop", "a message for all", "/EX"})
            stored = station.call("pbbs_admin_send", {{"line", line}});
        ASSERT_NE(stored.dump().find("MESSAGE SAVED"), std::string::npos) << stored;
        // The second station is heard within a second of the first, whose
        // write it waits for.
        ASSERT_TRUE(station.board_hears("QQ0CCC"));
        ASSERT_TRUE(station.board_hears("QQ0DDD"));
        ASSERT_TRUE(station.hold_a_settings_save("saved during the stop"));
        for (const std::string text : {"first entry before the stop", "last entry before the stop"})
            ASSERT_EQ(station.call("append_log", {{"kind", "admin"}, {"text", text}}),
                      (json{{"ok", true}, {"value", nullptr}}));

        ASSERT_EQ(::kill(station.run().pid(), signal), 0);
        EXPECT_TRUE(station.tnc().wait_for_eof()) << "the TNC link is closed";
        EXPECT_TRUE(station.run().running()) << "the stop waits for the save under way";
        station.release_the_disk();
        const auto answer = station.held_answer();
        EXPECT_EQ(answer.status, 200) << "the save under way is answered before the program ends";
        EXPECT_EQ(json::parse(answer.body, nullptr, false), (json{{"ok", true}, {"value", nullptr}})) << answer.body;
        EXPECT_EQ(station.run().wait_exit(10s), 0) << station.run().err();

        EXPECT_NE(station.log("admin").find("first entry before the stop\nlast entry before the stop\n"),
                  std::string::npos)
            << station.log("admin");
        const auto board = board_data_from_text(station.file("pbbs_data.json"));
        ASSERT_TRUE(board);
        ASSERT_EQ(board->messages.size(), 1u);
        EXPECT_EQ(board->messages[0].subject, "before the stop");
        const auto heard = heard_list_from_text(station.file("pbbs_heard.json"));
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->count("QQ0CCC"), 1u);
        EXPECT_EQ(heard->count("QQ0DDD"), 1u);
        EXPECT_EQ(json::parse(station.file("settings.json"), nullptr, false)["beacon"], "saved during the stop");
    }
}

// A connection opened before the stop, and what its client had sent by then.
struct OpenBeforeTheStop {
    const char* what;
    std::string sent;
    bool answered;  // the request sent was whole and is answered before the stop
};

std::string invoke_request(unsigned short port, const std::string& body, std::size_t declared) {
    return "POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" + body;
}

// While the stop waits for the save under way, the listener is closed and
// no request the stop finds unread or unfinished is taken: its connection
// is closed without an answer.
TEST(StopE2eTest, FromTheStopsStartNoConnectionIsAcceptedAndNoRequestTaken) {
    HeldDiskStation station;
    ASSERT_TRUE(station.ready()) << station.why_not();
    const auto port = station.port();
    const std::string whole = R"({"cmd":"load_settings","args":{}})";
    const OpenBeforeTheStop cases[] = {
        {"a kept-alive connection waiting for its next request", invoke_request(port, whole, whole.size()), true},
        {"half a request's header", "POST /api/invoke HTTP/1.1\r\nHost: 127.0", false},
        {"a request's header and half its body", invoke_request(port, whole.substr(0, 10), whole.size()), false},
    };
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clients.push_back(std::make_unique<TcpClient>(port));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_TRUE(clients.back()->send_all(c.sent));
        if (c.answered) {
            ASSERT_EQ(read_reply(*clients.back()).status, 200);
        }
    }
    ASSERT_TRUE(station.hold_a_settings_save("saved during the stop"));

    ASSERT_EQ(::kill(station.run().pid(), SIGTERM), 0);
    ASSERT_TRUE(station.tnc().wait_for_eof()) << "the stop began";
    TcpClient late(port);
    EXPECT_FALSE(late.connected()) << "a connect during the stop was accepted";
    EXPECT_EQ(late.connect_error(), ECONNREFUSED);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(closed_by_server(clients[i]->fd(), 5s));
        while (clients[i]->fill(1000)) {
        }
        EXPECT_EQ(clients[i]->buffer(), "") << "a request the stop found unfinished was answered";
    }
    EXPECT_TRUE(station.run().running()) << "the stop waits for the save under way";
    station.release_the_disk();
    EXPECT_EQ(station.held_answer().status, 200);
    EXPECT_EQ(station.run().wait_exit(10s), 0) << station.run().err();
}

// A connect whose TNC's name never resolves waits for its dial's 10 s
// deadline; work that waits on no disk is given a moment at the stop, not
// that long.
TEST(StopE2eTest, ACommandWaitingOnNoDiskDoesNotHoldTheStop) {
    WebServer server({}, preloading(VYR_HANGING_LOOKUP));
    ASSERT_TRUE(server.ready()) << server.run().err();
    const auto body = json{{"cmd", "kiss_connect"},
                           {"args",
                            {{"id", "c1"},
                             {"label", "Home"},
                             {"host", "tnc.never-answers.invalid"},
                             {"port", 8001},
                             {"callsign", kStation},
                             {"ssid", 0}}}}
                          .dump();
    auto dial = std::async(std::launch::async, [port = server.port(), body] { return invoke(port, body, 30000); });
    ASSERT_TRUE(server.run().wait_for_output("looking up tnc.never-answers.invalid")) << server.run().out();

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(server.run().pid(), SIGTERM), 0);
    EXPECT_EQ(server.run().wait_exit(20s), 0) << server.run().err();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 8s) << "the stop waited for the dial's deadline";
    dial.wait();
}

TEST(StopE2eTest, ASecondSignalDuringTheStopEndsTheProgramAtOnce) {
    const std::pair<int, int> cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(signal_name(first) + " then " + signal_name(second));
        HeldDiskStation station;
        ASSERT_TRUE(station.ready()) << station.why_not();
        ASSERT_TRUE(station.hold_a_settings_save("never written"));
        ASSERT_EQ(::kill(station.run().pid(), first), 0);
        ASSERT_TRUE(station.tnc().wait_for_eof()) << "the stop began";
        ASSERT_TRUE(station.run().running()) << "the stop waits for the save under way";
        ASSERT_EQ(::kill(station.run().pid(), second), 0);
        EXPECT_EQ(station.run().wait_exit(5s), 128 + second);
    }
}

}  // namespace
}  // namespace vyr::test
