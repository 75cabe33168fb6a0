#include "web/snapshot.h"

#include <gtest/gtest.h>
#include <algorithm>


#include "station/state.h"
#include "embedded/version.h"
#include "station/runtime.h"
#include "station/tcp_connect.h"
#include "support/await_on.h"
#include "support/data_folder.h"
#include "support/fake_kiss_tnc.h"
#include "web/dispatch.h"
#include "web/json_text.h"

namespace vyr {
namespace {

// The pieces as one text, as the client gets them.
std::string joined_text(const std::vector<WebHub::Text>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += *p;
    return out;
}

class SnapshotTest : public test::DataFolderTest {
protected:
    ConnectionRef add_link(const std::string& id, TncProtocol protocol) {
        auto cell = make_connection_cell(new_connection(id, "Label " + id, "127.0.0.1", 8001, protocol, std::nullopt,
                                                        "N0CALL", 0, nullptr, LinkParams{}));
        cell->conn.connected = true;
        state->connections.push_back(cell);
        return cell;
    }

    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    WebContext ctx{state, std::make_shared<WebHub>(), nullptr};
};

TEST_F(SnapshotTest, EmptyStation) {
    EXPECT_EQ(joined_text(*state_snapshot_pieces(ctx)),
              R"({"connections":[],"dataDir":")" + dir.path().string() + R"(","events":[],"mode":"web","version":")" VYR_VERSION R"("})");
    EXPECT_EQ(joined_text(*snapshot_message_pieces(ctx)),
              R"({"connections":[],"dataDir":")" + dir.path().string() +
                  R"(","events":[],"mode":"web","type":"snapshot","version":")" VYR_VERSION R"("})");
}

TEST_F(SnapshotTest, LinksInListOrderWithTheirTabsInUse) {
    auto kiss = add_link("k1", TncProtocol::KISS);
    kiss->conn.sessions[2].state = SessionState::Connected;
    kiss->conn.sessions[2].remote = "W1AW";
    kiss->conn.sessions[2].remote_ssid = 7;
    kiss->conn.sessions[0].state = SessionState::AwaitingConnect;
    kiss->conn.sessions[0].remote = "N1ABC";
    kiss->conn.sessions[1].state = SessionState::Disconnected;
    kiss->conn.sessions[1].remote = "GONE";
    auto agw = add_link("a1", TncProtocol::AGW);
    agw->conn.connected = false;
    EXPECT_EQ(compact_sorted(connections_snapshot(state)),
              R"([{"connected":true,"host":"127.0.0.1","id":"k1","label":"Label k1","port":8001,"protocol":"KISS","tabs":[)"
              R"({"remote":"N1ABC","remoteSsid":0,"state":"AwaitingConnect","tab":0},)"
              R"({"remote":"W1AW","remoteSsid":7,"state":"Connected","tab":2}]},)"
              R"({"connected":false,"host":"127.0.0.1","id":"a1","label":"Label a1","port":8001,"protocol":"AGW","tabs":[]}])");
}

TEST_F(SnapshotTest, EventsAreTheReplayOldestFirst) {
    for (int i = 1; i <= 450; ++i) ctx.hub->broadcast("e", Json{{"n", i}});
    for (const auto& text : {joined_text(*state_snapshot_pieces(ctx)), joined_text(*snapshot_message_pieces(ctx))}) {
        const auto snapshot = ParsedJson::parse(text);
        ASSERT_EQ(snapshot["events"].size(), 400u);
        EXPECT_EQ(snapshot["events"][0]["payload"]["n"], 51);
        EXPECT_EQ(snapshot["events"][399]["payload"]["n"], 450);
    }
}

TEST_F(SnapshotTest, BigFramesLeaveTheSnapshotsBoundedAndTheMessageSharesTheReplaysTexts) {
    // 400 frames of 64 KB of control bytes: each event text is about a
    // megabyte, and "/api/state" used to be 390 MB.
    const std::string control(64 * 1024, '\x01');
    for (int i = 0; i < 400; ++i) ctx.hub->broadcast("unproto-frame", Json{{"n", i}, {"text", control}});
    const auto state_text = joined_text(*state_snapshot_pieces(ctx));
    EXPECT_LE(state_text.size(), WebHub::replay_byte_room + 4096);
    const auto snapshot = ParsedJson::parse(state_text);
    ASSERT_FALSE(snapshot["events"].empty());
    EXPECT_EQ(snapshot["events"].back()["payload"]["n"], 399);

    // The message refers to the kept texts themselves: a browser that does
    // not read holds references, not a copy.
    const auto replay = ctx.hub->replay_snapshot();
    const auto pieces = snapshot_message_pieces(ctx);
    std::size_t shared = 0;
    for (const auto& piece : *pieces)
        shared += std::count(replay.begin(), replay.end(), piece);
    EXPECT_EQ(shared, replay.size());
}

TEST_F(SnapshotTest, StreamsStartingWhileNothingChangesShareOneMessage) {
    ctx.snapshots = std::make_shared<SnapshotCache>();
    ctx.hub->broadcast("chat-bell", Json{{"tab", 1}});
    auto first = snapshot_message_pieces(ctx);
    EXPECT_EQ(snapshot_message_pieces(ctx), first) << "a second stream builds its own message";

    // A new event or a change of the links makes a new message.
    ctx.hub->broadcast("chat-bell", Json{{"tab", 2}});
    auto after_event = snapshot_message_pieces(ctx);
    EXPECT_NE(after_event, first);
    EXPECT_NE(joined_text(*after_event).find(R"({"tab":2})"), std::string::npos);
    add_link("k1", TncProtocol::KISS);
    auto after_link = snapshot_message_pieces(ctx);
    EXPECT_NE(after_link, after_event);
    EXPECT_NE(joined_text(*after_link).find(R"("id":"k1")"), std::string::npos);
    EXPECT_EQ(snapshot_message_pieces(ctx), after_link);

    // Once no stream sends it, the message is gone: the cache keeps no
    // texts alive that the replay let go of.
    const std::weak_ptr<const std::vector<WebHub::Text>> watched = after_link;
    const std::string text = joined_text(*after_link);
    first.reset();
    after_event.reset();
    after_link.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(joined_text(*snapshot_message_pieces(ctx)), text);
}

// The kept event texts are joined into the snapshot as they are; the result
// must read exactly as the whole snapshot serialised at once, also when a
// payload or a link's label holds the text that marks where they go.
TEST_F(SnapshotTest, JoinedEventsReadAsTheWholeSnapshotSerialised) {
    add_link("k1", TncProtocol::KISS)->conn.label = R"(label "events":[] here)";
    ctx.hub->broadcast("system-message", Json{{"text", R"("events":[] and \ and \xC3 broken)"}});
    ctx.hub->broadcast("chat-bell", nullptr);
    ctx.hub->broadcast("unproto-frame", Json{{"events", Json::array({1, 2})}});
    Json events = Json::array();
    for (const auto& text : ctx.hub->replay_snapshot()) events.push_back(Json::parse(*text));
    const auto connections = connections_snapshot(state);

    Json whole_state = web_info_value();
    whole_state["connections"] = connections;
    whole_state["events"] = events;
    EXPECT_EQ(joined_text(*state_snapshot_pieces(ctx)), compact_sorted(whole_state));

    Json whole_message = web_info_value();
    whole_message["type"] = "snapshot";
    whole_message["events"] = events;
    whole_message["connections"] = connections;
    EXPECT_EQ(joined_text(*snapshot_message_pieces(ctx)), compact_sorted(whole_message));
}

// A link whose TNC stopped reading: every write to it returns at once (the
// writer queues), so its lock is only ever held briefly and the snapshot
// lists it, unchanged in form, without waiting on its TNC.
TEST_F(SnapshotTest, ALinkWhoseTncStoppedReadingIsListedWithoutDelay) {
    test::FakeKissTnc tnc(4096);
    Runtime runtime(1);
    auto streams = std::get<TncStreams>(test::await_on(runtime, connect_tnc_tcp(*DialPermit::take(), tnc.address(), "KISS")));
    ASSERT_TRUE(tnc.wait_for_clients(1));
    tnc.pause_reading(true);
    {
        auto cell = make_connection_cell(new_connection("stuck", "Label stuck", "127.0.0.1", 8001, TncProtocol::KISS,
                                                        std::move(streams.writer), "N0CALL", 0, nullptr,
                                                        LinkParams{}));
        cell->conn.connected = true;
        state->connections.push_back(cell);
        add_link("next", TncProtocol::AGW);

        const std::vector<std::uint8_t> chunk(16 * 1024, 0x41);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 32; ++i) {
            auto lock = cell->lock();
            ASSERT_FALSE(cell->conn.writer->write(chunk).has_value()) << i;
        }
        const auto result = connections_snapshot(state);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        ASSERT_EQ(result.size(), 2u);
        EXPECT_EQ(result[0]["id"], "stuck");
        EXPECT_EQ(result[0]["connected"], true);
        EXPECT_EQ(result[1]["id"], "next");
    }
    // The link goes before the runtime its writer runs on.
    state->connections.clear();
}

}  // namespace
}  // namespace vyr
