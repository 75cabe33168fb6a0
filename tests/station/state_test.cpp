/*
 * Checks how a connection record is built and how it is torn down when its TNC link goes away. New
 * records take their board from the saved settings and start with idle tab sessions and no tasks.
 * The reset tests fill a record with sessions, timers, tasks and a live writer, call
 * reset_tnc_state and look at what is left. Tab sessions return to their disconnected state, while
 * incoming sessions, pending connects and the KISS link stay.
 */
#include "station/state.h"
#include "kiss/kiss_link.h"

#include <gtest/gtest.h>

#include "files/settings_file.h"
#include "support/await_on.h"
#include "support/data_folder.h"
#include "support/fake_kiss_tnc.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Goes through new_connection with fixed values, so the board part still depends on the settings
// saved at the moment of the call.
Connection plain_connection(std::string callsign = "QQ0AAA") {
    return new_connection("c1", "Home", "127.0.0.1", 8001, TncProtocol::KISS, std::nullopt, std::move(callsign), 7,
                          app_host_from_sink(std::make_shared<RecordingSink>()), LinkParams{});
}

class NewConnection : public test::DataFolderTest {};

TEST_F(NewConnection, FreshRecord) {
    // Each link parameter has a different value, so two swapped fields would show below. The empty
    // callsign becomes N0CALL while the SSID of 12 is kept, and the null host is accepted.
    const auto c = new_connection("id", "label", "tnc", 8001, TncProtocol::AGW, std::nullopt, "", 12, nullptr,
                                  LinkParams{100, 200, 300, 400, 500, 6});
    EXPECT_EQ(c.callsign, "N0CALL");
    EXPECT_EQ(c.ssid, 12);
    EXPECT_FALSE(c.connected);
    EXPECT_EQ(c.protocol, TncProtocol::AGW);
    for (std::size_t i = 0; i < kSessionSlots; ++i) {
        EXPECT_EQ(c.sessions[i].state, SessionState::Disconnected);
        EXPECT_EQ(c.sessions[i].index, i);
        EXPECT_EQ(c.sessions[i].tab, i);
        EXPECT_EQ(c.sessions[i].max_packet, 250u);
        EXPECT_FALSE(c.incoming_sessions[i].has_value());
        EXPECT_FALSE(c.sessions[i].timer_task.has_value());
        // No deadline at all is pending, so a fresh session gives a timer task nothing to wait
        // for.
        EXPECT_FALSE(next_deadline(c.sessions[i]).has_value());
    }
    EXPECT_FALSE(c.rx_handle || c.beacon_handle || c.kiss_link || c.writer);
    EXPECT_EQ(c.params.t1_ms, 100u);
    EXPECT_EQ(c.params.t3_ms, 300u);
    EXPECT_EQ(c.params.max_packet, 500u);
    EXPECT_EQ(c.params.n2_max, 6);
    // No trimming or case change of a given callsign.
    EXPECT_EQ(plain_connection(" qq0aaa ").callsign, " qq0aaa ");
    // No settings file: the board of the default settings.
    EXPECT_FALSE(c.board.enabled);
    EXPECT_EQ(c.board.store, nullptr);
}

TEST_F(NewConnection, BoardComesFromTheSettings) {
    auto s = default_settings();
    s.messageBoardEnabled = true;
    s.messageBoardCallsign = " qq0bbs ";
    s.messageBoardSsid = 4;
    // Has to come before the connection is made, because the board is set up from the settings
    // during construction. The save returns an error if it fails, so an empty result means
    // success.
    ASSERT_FALSE(save_settings_file(s).has_value());
    const auto c = plain_connection();
    EXPECT_TRUE(c.board.enabled);
    // The board's callsign is trimmed and upper-cased, unlike the connection's own, which is kept
    // as given.
    EXPECT_EQ(c.board.callsign, "QQ0BBS");
    EXPECT_EQ(c.board.ssid, 4);
    EXPECT_NE(c.board.store, nullptr);
}

TEST(TncProtocolName, JsonForms) {
    EXPECT_EQ(tnc_protocol_name(TncProtocol::KISS), "KISS");
    EXPECT_EQ(tnc_protocol_name(TncProtocol::AGW), "AGW");
}

// Every timer of the session running, toward a second from now.
void run_every_timer(Session& s) {
    const auto later = std::chrono::steady_clock::now() + 1s;
    s.deadlines = LinkDeadlines{later, later, later, later};
}

class ResetLinkState : public test::DataFolderTest {};

TEST_F(ResetLinkState, TearsDownTabsAndKeepsIncomingSessions) {
    auto c = plain_connection();
    c.connected = true;
    for (auto& s : c.sessions) run_every_timer(s);
    c.sessions[1].state = SessionState::Connected;
    c.sessions[1].remote = "QQ0BBB";
    c.sessions[1].vs = 3;
    c.sessions[1].send_queue.push_back("queued");
    // Begins as a tab session and is then turned into an incoming one. Table and index must match
    // the slot it is moved into, here incoming slot 2.
    Session chat = make_tab_session(0);
    chat.table = SlotTable::Incoming;
    chat.index = 2;
    chat.state = SessionState::Connected;
    chat.remote = "QQ0CCC";
    chat.incoming = true;
    run_every_timer(chat);
    c.incoming_sessions[2] = std::move(chat);
    c.pending_connects.push_back({"QQ0DDD", 1});
    c.kiss_link = std::make_shared<KissLink>("127.0.0.1", 8001);

    reset_tnc_state(c);
    EXPECT_FALSE(c.connected);
    for (const auto& s : c.sessions) EXPECT_FALSE(next_deadline(s).has_value());
    EXPECT_EQ(c.sessions[1].state, SessionState::Disconnected);
    EXPECT_EQ(c.sessions[1].remote, "");
    EXPECT_EQ(c.sessions[1].vs, 0);
    EXPECT_TRUE(c.sessions[1].send_queue.empty());
    ASSERT_TRUE(c.incoming_sessions[2].has_value());
    EXPECT_EQ(c.incoming_sessions[2]->state, SessionState::Connected);
    EXPECT_EQ(c.incoming_sessions[2]->remote, "QQ0CCC");
    EXPECT_FALSE(next_deadline(*c.incoming_sessions[2]).has_value());  // its timers go
    // A queued connect request outlives the reset, as does the link object checked next.
    EXPECT_EQ(c.pending_connects.size(), 1u);
    EXPECT_TRUE(c.kiss_link);

    // A second reset finds empty handles and idle sessions and must cope with them.
    reset_tnc_state(c);  // nothing more to abort or drop
    EXPECT_FALSE(c.connected);
}

// Locals are destroyed in reverse order, so the connection and its handles go before the runtime,
// and the runtime before the fake TNC.
TEST_F(ResetLinkState, AbortsEveryTaskAndShutsTheWriter) {
    test::FakeKissTnc tnc;
    Runtime rt(2);
    // std::get throws if the connect yielded anything but streams, which ends the test here
    // instead of going on without a writer.
    auto streams = std::get<TncStreams>(test::await_on(rt, connect_tnc_tcp(*DialPermit::take(), tnc.address(), "KISS")));
    ASSERT_TRUE(tnc.wait_for_clients(1));
    auto c = plain_connection();
    c.writer = std::move(streams.writer);
    // An hour is far beyond the test's waits, so a task seen as finished can only have been
    // aborted.
    const auto forever = [](TaskToken token) -> asio::awaitable<void> { co_await task_sleep(token, 1h); };
    c.rx_handle = spawn_task(rt.executor(), forever);
    c.beacon_handle = spawn_task(rt.executor(), forever);
    c.sessions[3].timer_task = spawn_task(rt.executor(), forever);
    Session chat = make_tab_session(1);
    chat.table = SlotTable::Incoming;
    chat.timer_task = spawn_task(rt.executor(), forever);
    c.incoming_sessions[1] = std::move(chat);
    // Copied before the reset, which empties the handles in the record; without the copies nothing
    // could tell whether the tasks ended.
    std::vector<TaskHandle> all{*c.rx_handle, *c.beacon_handle, *c.sessions[3].timer_task,
                                *c.incoming_sessions[1]->timer_task};

    reset_tnc_state(c);
    EXPECT_FALSE(c.rx_handle || c.beacon_handle || c.sessions[3].timer_task || c.incoming_sessions[1]->timer_task ||
                 c.writer);
    // Aborting only asks a task to stop. It ends later on a runtime thread, so this waits instead
    // of checking once.
    for (const auto& task : all) EXPECT_TRUE(test::wait_until([&] { return task.is_finished(); }));
    // Emptying the writer field is not enough: the peer has to see the end of the stream.
    EXPECT_TRUE(tnc.wait_for_eof());
}

}  // namespace
}  // namespace vyr
