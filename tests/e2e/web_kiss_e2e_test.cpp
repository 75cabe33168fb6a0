// A KISS TNC driven through the web mode: connect over HTTP, heard frames
// and session changes on the WebSocket, the state snapshot and the replay a
// late browser gets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "ax25/ax25.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::test {
namespace {

using nlohmann::json;

// Reads stream messages until the named event comes; its payload, or null.
json wait_event(WsClient& ws, const std::string& name) {
    // Messages read on the way to the named one are dropped for good, so successive calls must
    // follow the order in which the events arrive. A message without an "event" key reads as ""
    // and is passed over.
    while (auto text = ws.next_text()) {
        const auto message = json::parse(*text);
        if (message.value("event", "") == name) return message["payload"];
    }
    return nullptr;
}

json state(unsigned short port) { return json::parse(http_get(port, "/api/state").body); }

// Polls the snapshot until `pred` holds (bounded).
template <class Pred>
json state_when(unsigned short port, Pred pred) {
    // Declared outside the loop so that the last snapshot is returned even when `pred` never held;
    // callers therefore still have to check the result.
    json s;
    // At most 200 requests with 10 ms pauses, so about two seconds of sleeping plus the time of
    // the requests. A state that already fits costs one request and no pause.
    for (int i = 0; i < 200; ++i) {
        s = state(port);
        if (pred(s)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return s;
}

// One link, "c1", lives through the whole test and each step builds on the one before it, so the
// steps cannot be reordered.
TEST(WebKissE2eTest, LinkFramesSessionsSnapshotAndReplay) {
    WebServer server;
    ASSERT_TRUE(server.ready());
    const auto port = server.port();
    FakeKissTnc tnc;
    // Opened before the link is made, so that the events of the link arrive on it live.
    WsClient ws(port);
    ASSERT_TRUE(ws.open());
    ASSERT_TRUE(ws.next_text());  // the snapshot

    // The fake TNC's port is known only at run time, so it is spliced in between two raw strings
    // as a bare JSON number.
    const auto connect = invoke(port, R"({"cmd":"kiss_connect","args":{"id":"c1","label":"Home","host":"127.0.0.1","port":)" +
                                          std::to_string(tnc.port()) + R"(,"callsign":"QQ0AAA","ssid":0}})");
    EXPECT_EQ(connect.body, R"({"ok":true,"value":null})");
    EXPECT_EQ(wait_event(ws, "tnc-connected"), (json{{"id", "c1"}}));
    ASSERT_TRUE(tnc.wait_for_clients(1));

    const std::string info = "hello web";
    // The second address is the sender's: "QQ0BBB" with SSID 1 comes back below as the source
    // "QQ0BBB-1".
    tnc.send_data_frame(build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes(info), {}));
    const auto heard = wait_event(ws, "unproto-frame");
    EXPECT_EQ(heard["info"], info);
    EXPECT_EQ(heard["source"], "QQ0BBB-1");
    EXPECT_EQ(heard["sent"], false);

    auto s = state(port);
    ASSERT_EQ(s["connections"].size(), 1u);
    // The whole object is compared, so an extra or missing field fails too. `tabs` stays empty
    // until a session is asked for.
    EXPECT_EQ(s["connections"][0],
              (json{{"connected", true}, {"host", "127.0.0.1"}, {"id", "c1"}, {"label", "Home"},
                    {"port", tnc.port()}, {"protocol", "KISS"}, {"tabs", json::array()}}));

    // The reply says only that the command was accepted. The session is not up yet, as the
    // snapshot below shows with "AwaitingConnect".
    EXPECT_EQ(invoke(port, R"({"cmd":"ax25_connect","args":{"connId":"c1","tab":1,"remote":"QQ0BBB","remoteSsid":1,"via":""}})")
                  .body,
              R"({"ok":true,"value":null})");
    s = state(port);
    // The list holds just the tab in use, so tab number 1 sits at index 0; the later `tabs[0]`
    // lookups rely on that.
    EXPECT_EQ(s["connections"][0]["tabs"],
              (json::array({{{"remote", "QQ0BBB"}, {"remoteSsid", 1}, {"state", "AwaitingConnect"}, {"tab", 1}}})));
    const std::vector<std::string> no_digis;
    // In AX.25 a UA is 0x63 and the final bit is 0x10, which together give 0x73. The test plays
    // the remote station here, and this answer moves the session on.
    tnc.send_data_frame(build_frame("QQ0AAA", 0, "QQ0BBB", 1, 0x73, {}, no_digis, false));  // UA, final
    EXPECT_EQ(wait_event(ws, "session-connected")["tab"], 1);
    // Polled, so that a snapshot which lags a little behind the event does not fail the test.
    s = state_when(port, [](const json& j) { return j["connections"][0]["tabs"][0]["state"] == "Connected"; });
    EXPECT_EQ(s["connections"][0]["tabs"][0]["state"], "Connected");

    // A browser that connects now is shown the recent events first.
    WsClient late(port);
    // Taken with next_text() and not wait_event(), because the snapshot has to be the very first
    // message and wait_event() would skip it.
    const auto snapshot = json::parse(late.next_text().value_or("{}"));
    EXPECT_EQ(snapshot["type"], "snapshot");
    EXPECT_EQ(snapshot["connections"], s["connections"]);
    // Only the presence of the four names is checked, not their order or what else is replayed.
    // "session-connecting" was not waited for above, so this is where the test sees it.
    std::vector<std::string> names;
    for (const auto& e : snapshot["events"]) names.push_back(e["event"]);
    for (const char* name : {"tnc-connected", "unproto-frame", "session-connecting", "session-connected"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    EXPECT_EQ(invoke(port, R"({"cmd":"kiss_disconnect","args":{"id":"c1"}})").body, R"({"ok":true,"value":null})");
    // Asked once without polling: the link must be gone from the snapshot by the time the
    // disconnect command has been answered. The session on tab 1 was still connected then.
    EXPECT_EQ(state(port)["connections"], json::array());
    EXPECT_TRUE(tnc.wait_for_eof());
}

// No link is ever made here, so each case must fail before or at the lookup of the connection.
// Arguments are sent in camelCase but named in snake_case in the errors.
TEST(WebKissE2eTest, LinkCommandErrors) {
    WebServer server;
    ASSERT_TRUE(server.ready());
    struct Case {
        std::string body, error;
    };
    // Several cases fix the order of the checks. With several arguments absent, the first is
    // named: `port`, though `callsign` and `ssid` are absent too. Tab 7 fits the integer type and
    // fails the 0-3 range before the unknown "c1" is noticed, while -1 and 1.0 already fail as
    // integers. A null argument is a wrong type, not a missing one.
    const Case cases[] = {
        {R"({"cmd":"ax25_connect","args":{}})", "Missing argument: conn_id"},
        {R"({"cmd":"ax25_connect","args":{"connId":"c1"}})", "Missing argument: tab"},
        {R"({"cmd":"kiss_connect","args":{"id":"a","label":"","host":"h"}})", "Missing argument: port"},
        {R"({"cmd":"kiss_connect","args":{"id":"a","label":"","host":"h","port":"8001","callsign":"X","ssid":0}})",
         "Bad argument port: invalid type: string \"8001\", expected an integer from 0 to 65535"},
        {R"({"cmd":"kiss_connect","args":{"id":"a","label":"","host":"h","port":70000,"callsign":"X","ssid":0}})",
         "Bad argument port: invalid value: integer `70000`, expected an integer from 0 to 65535"},
        {R"({"cmd":"ax25_send_iframe","args":{"connId":"c1","tab":7,"text":"a"}})", "Tab must be 0-3"},
        {R"({"cmd":"ax25_send_iframe","args":{"connId":"c1","tab":-1,"text":"a"}})",
         "Bad argument tab: invalid value: integer `-1`, expected an integer from 0 to 18446744073709551615"},
        {R"({"cmd":"ax25_send_iframe","args":{"connId":"c1","tab":1.0,"text":"a"}})",
         "Bad argument tab: invalid type: floating point `1.0`, expected an integer from 0 to 18446744073709551615"},
        {R"({"cmd":"ax25_send_iframe","args":{"connId":"nope","tab":0,"text":"a"}})", "Connection not found"},
        {R"({"cmd":"ax25_send_ui","args":{"connId":"c1","dest":"X","destSsid":-1,"text":"","via":""}})",
         "Bad argument dest_ssid: invalid value: integer `-1`, expected an integer from 0 to 255"},
        {R"({"cmd":"ax25_connect","args":{"connId":"c1","tab":0,"remote":"X","remoteSsid":null,"via":""}})",
         "Bad argument remote_ssid: invalid type: null, expected an integer from 0 to 255"},
    };
    // Replies are parsed before comparing, so the order of the keys does not matter.
    for (const auto& c : cases)
        EXPECT_EQ(json::parse(invoke(server.port(), c.body).body), (json{{"ok", false}, {"error", c.error}})) << c.body;
}

TEST(WebKissE2eTest, ProtocolNeutralConnectReadsTheProtocolExactly) {
    WebServer server;
    ASSERT_TRUE(server.ready());
    FakeKissTnc tnc;
    // `protocol` goes in as raw JSON, so a caller that means a string has to bring its own quotes.
    auto connect = [&](const std::string& protocol) {
        return json::parse(invoke(server.port(), R"({"cmd":"connect_to_server","args":{"id":"c1","label":"","host":"127.0.0.1","port":)" +
                                                     std::to_string(tnc.port()) + R"(,"callsign":"QQ0AAA","ssid":0,"protocol":)" +
                                                     protocol + "}}")
                               .body);
    };
    // Wrong case, a bare string, a payload other than null and a null protocol are all refused;
    // only the start of the message is checked.
    for (const std::string bad : {R"("kiss")", R"("AGWPE")", R"({"KISS":1})", "null"}) {
        const auto reply = connect(bad);
        EXPECT_EQ(reply["ok"], false) << bad;
        EXPECT_TRUE(reply["error"].get<std::string>().starts_with("Bad argument protocol: ")) << reply;
    }
    // Differs from the refused {"KISS":1} only in its null payload. The snapshot below then shows
    // the protocol as the plain string "KISS".
    EXPECT_EQ(connect(R"({"KISS":null})"), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(tnc.wait_for_clients(1));
    EXPECT_EQ(state(server.port())["connections"][0]["protocol"], "KISS");
}

}  // namespace
}  // namespace vyr::test
