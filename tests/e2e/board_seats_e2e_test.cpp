// The board's seats through the built program, over both transports: a
// direct chat to the station callsign takes none, so four board users get
// in beside it; a fifth is refused the way its transport refuses; and the
// count the page's badge shows ("pbbs_users") never passes the maximum and
// follows users who leave.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "ax25/ax25.h"
#include "support/fake_agw_server.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::test {
namespace {

using nlohmann::json;

constexpr std::uint8_t kSabm = 0x3F, kDisc = 0x53, kUa = 0x73, kDm = 0x1F;

json invoke_json(unsigned short port, const json& body) { return json::parse(invoke(port, body.dump()).body); }

// Polls until `pred` holds (bounded).
template <class Pred>
bool soon(Pred pred) {
    for (int i = 0; i < 500; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// One transport as a remote station meets it: how it calls a callsign and
// hangs up, and what tells a board user it was let in or refused.
struct Transport {
    const char* connect_cmd;
    std::function<std::uint16_t()> port;
    // The fake TNC has accepted the station's connection: the kernel ends
    // the handshake, and so the connect command, before the accept.
    std::function<bool()> accepted;
    std::function<void(const std::string& call, const std::string& to, std::uint8_t to_ssid)> call;
    std::function<void(const std::string& call, const std::string& to, std::uint8_t to_ssid)> hang_up;
    std::function<bool(const std::string& call)> board_let_in;
    std::function<bool(const std::string& call)> board_refused;
};

class BoardSeatsE2eTest : public ::testing::TestWithParam<const char*> {
protected:
    FakeKissTnc kiss;
    FakeAgwServer agw;

    // The board QQ0BRD-1 sent `call` a frame with this control on the KISS link.
    bool board_sent_kiss(const std::string& call, std::uint8_t control) {
        for (const auto& f : kiss.frames()) {
            const auto a = parse_ax25_frame(f.data);
            if (a && f.command == 0 && a->dest == call && a->source == "QQ0BRD" && a->source_ssid == 1 &&
                a->control == control)
                return true;
        }
        return false;
    }
    // The board QQ0BRD-1 sent `call` a frame of this kind on the AGWPE link.
    bool board_sent_agw(const std::string& call, char kind) {
        for (const auto& f : agw.frames())
            if (f.kind == kind && f.to == call && f.from == "QQ0BRD-1") return true;
        return false;
    }

    Transport transport(const std::string& name) {
        if (name == "KISS") {
            const auto send = [this](std::uint8_t control) {
                return [this, control](const std::string& call, const std::string& to, std::uint8_t ssid) {
                    kiss.send_data_frame(build_frame(to, ssid, call, 0, control, {}, std::vector<std::string>{}, true));
                };
            };
            return Transport{"kiss_connect", [this] { return kiss.port(); }, [this] { return kiss.wait_for_clients(1); },
                             send(kSabm), send(kDisc),
                             // UA to its SABM; DM refuses it.
                             [this](const std::string& call) { return board_sent_kiss(call, kUa); },
                             [this](const std::string& call) { return board_sent_kiss(call, kDm); }};
        }
        const auto send = [this](char kind, const char* text) {
            return [this, kind, text](const std::string& call, const std::string& to, std::uint8_t ssid) {
                agw.send_frame(kind, call, ssid ? to + "-" + std::to_string(ssid) : to, text + call + "\r");
            };
        };
        return Transport{"agw_connect", [this] { return agw.port(); }, [this] { return agw.wait_for_clients(1); },
                         send('C', "*** CONNECTED To Station "), send('d', "*** DISCONNECTED From Station "),
                         // The board's greeting; 'd' refuses it.
                         [this](const std::string& call) { return board_sent_agw(call, 'D'); },
                         [this](const std::string& call) { return board_sent_agw(call, 'd'); }};
    }
};

TEST_P(BoardSeatsE2eTest, ADirectChatTakesNoSeatAndTheCountNeverPassesTheMaximum) {
    const Transport t = transport(GetParam());
    WebServer server;
    ASSERT_TRUE(server.ready());
    const auto port = server.port();
    auto settings = invoke_json(port, {{"cmd", "load_settings"}})["value"];
    settings["callsign"] = "QQ0AAA";
    settings["messageBoardEnabled"] = true;
    settings["messageBoardCallsign"] = "QQ0BRD";
    settings["messageBoardSsid"] = 1;
    ASSERT_EQ(invoke_json(port, {{"cmd", "save_settings"}, {"args", {{"settings", settings}}}})["ok"], true);
    const json link{{"id", "c1"}, {"label", "L"}, {"host", "127.0.0.1"}, {"port", t.port()}, {"callsign", "QQ0AAA"},
                    {"ssid", 0}};
    ASSERT_EQ(invoke_json(port, {{"cmd", t.connect_cmd}, {"args", link}})["ok"], true);
    ASSERT_TRUE(t.accepted());
    const auto users = [&] { return invoke_json(port, {{"cmd", "pbbs_users"}})["value"]; };
    const auto seated = [&](int n) { return users() == json{{"users", n}, {"max", 4}}; };

    t.call("QQ9CHT", "QQ0AAA", 0);  // a direct chat to the station callsign
    ASSERT_TRUE(soon([&] {
        return http_get(port, "/api/state").body.find(R"("remote":"QQ9CHT")") != std::string::npos;
    })) << GetParam() << ": the direct chat was not let in";
    EXPECT_TRUE(seated(0)) << users();

    const char* board_users[] = {"QQ1AA", "QQ2BB", "QQ3CC", "QQ4DD"};
    for (int i = 0; i < 4; ++i) {
        t.call(board_users[i], "QQ0BRD", 1);
        ASSERT_TRUE(soon([&] { return t.board_let_in(board_users[i]); }))
            << GetParam() << ": board user " << board_users[i] << " was not let in beside the chat";
        EXPECT_TRUE(soon([&] { return seated(i + 1); })) << users();
    }

    t.call("QQ5EE", "QQ0BRD", 1);
    ASSERT_TRUE(soon([&] { return t.board_refused("QQ5EE"); })) << GetParam() << ": the fifth was not refused";
    EXPECT_FALSE(t.board_let_in("QQ5EE"));
    EXPECT_TRUE(seated(4)) << users();

    // One leaves: its seat is free at once, and the fifth gets in on its next call.
    t.hang_up(board_users[0], "QQ0BRD", 1);
    EXPECT_TRUE(soon([&] { return seated(3); })) << users();
    t.call("QQ5EE", "QQ0BRD", 1);
    ASSERT_TRUE(soon([&] { return t.board_let_in("QQ5EE"); })) << GetParam();
    EXPECT_TRUE(soon([&] { return seated(4); })) << users();
    EXPECT_EQ(http_get(port, "/api/state").body.find("session-disconnected"), std::string::npos)
        << "the direct chat was ended";
}

INSTANTIATE_TEST_SUITE_P(Transports, BoardSeatsE2eTest, ::testing::Values("KISS", "AGWPE"),
                         [](const auto& info) { return std::string(info.param) == "KISS" ? "Kiss" : "Agwpe"; });

}  // namespace
}  // namespace vyr::test
