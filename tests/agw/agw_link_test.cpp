// The AGWPE link against a fake AGWPE server on 127.0.0.1: registration,
// monitor rows, outgoing sessions, board users, direct chats and the
// framing of the server's byte stream.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <random>
#include <mutex>
#include <regex>
#include <thread>

#include "agw/agw_link_fixture.h"
#include "agw/frame.h"
#include "station/runtime.h"
#include "board/shared_store.h"
#include "station/state.h"
#include "commands/agw_commands.h"
#include "commands/connection_lookup.h"
#include "files/daily_log.h"
#include "files/settings_file.h"
#include "support/await_on.h"
#include "support/log_write_recorder.h"
#include "support/data_folder.h"
#include "text/utf8.h"
#include "support/fake_agw_server.h"
#include "support/free_port.h"
#include "support/held_work.h"
#include "support/lock_probe_sink.h"
#include "support/temp_dir.h"
#include "web/dispatch.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using test::FakeAgwFrame;

using test::AgwLinkTest;

// The start of a link fixes the order of its frames: one 'X' for the operator's call with its
// SSID, one 'X' for the board's call, then 'm'. Indexes 0 to 2 are checked by position, so a
// changed order fails here just as a missing frame would.
TEST_F(AgwLinkTest, RegistersStationAndBoardThenAsksForMonitor) {
    save_settings(false, "bbs", 0);  // registered even while the board is disabled
    ASSERT_TRUE(connect("N0CALL", 5).is_ok());
    const auto frames = server.wait_for_frames(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, 'X');
    EXPECT_EQ(frames[0].from, "N0CALL-5");
    EXPECT_EQ(frames[0].pid, 0x00);
    // 36 bytes is a bare header, so the registration carries its callsign in the header and has no
    // data after it.
    EXPECT_EQ(frames[0].wire.size(), 36u);
    EXPECT_EQ(frames[1].kind, 'X');
    EXPECT_EQ(frames[1].from, "BBS");  // trimmed, upper-cased, SSID 0 has no suffix
    EXPECT_EQ(frames[2].kind, 'm');
    // The whole frame is compared, not only its kind: apart from the 'm' at offset 4 every byte
    // must be zero, which covers the call fields and the data length at offset 28.
    std::vector<std::uint8_t> monitor_on(36, 0);
    monitor_on[4] = 'm';
    EXPECT_EQ(frames[2].wire, monitor_on);
    EXPECT_EQ(sink->named("tnc-connected").size(), 1u);
    EXPECT_EQ(sink->named("tnc-connected")[0].payload, Json({{"id", "L1"}}));
    const auto c = link();
    ASSERT_TRUE(c);
    // The connection's fields are read under the link's lock because the link goes on working
    // while the test looks at them.
    auto lock = c->lock();
    EXPECT_TRUE(c->conn.connected);
    EXPECT_EQ(c->conn.protocol, TncProtocol::AGW);
    EXPECT_EQ(c->conn.params.max_packet, 250u);
}

// An empty callsign is replaced by "N0CALL" instead of being registered as blank. With no settings
// saved, the second frame is already the 'm', which shows that no 'X' for a board went out between
// the two.
TEST_F(AgwLinkTest, EmptyCallsignRegistersNocallAndNoBoardWithoutSettings) {
    ASSERT_TRUE(connect("", 0).is_ok());
    const auto frames = server.wait_for_frames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].from, "N0CALL");
    EXPECT_EQ(frames[1].kind, 'm');
}

// A port nobody listens on makes the dial fail. The error has to name the address, the port and
// the protocol, and a failed attempt must leave nothing behind: no connection under the id and no
// "tnc-connected" event.
TEST_F(AgwLinkTest, DialFailureIsTheConnectSentence) {
    const std::uint16_t closed_port = test::free_loopback_port();
    const auto r = run(agw_connect(state, sink, "L2", "AGW", "127.0.0.1", closed_port, "N0CALL", 0));
    ASSERT_FALSE(r.is_ok());
    EXPECT_NE(r.error().find("127.0.0.1:" + std::to_string(closed_port)), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("AGWPE"), std::string::npos) << r.error();
    EXPECT_FALSE(find_connection(*state, "L2"));
    EXPECT_TRUE(sink->named("tnc-connected").empty());
}

// Each monitor frame's text has a bracketed description ended by a carriage return, then the
// payload. The row is built by parsing that text, so these samples vary what the parser meets: a
// leading space, CRLF or CR alone, a via path, and frames with no payload.
TEST_F(AgwLinkTest, MonitorFramesBecomeUnprotoRows) {
    connect_ready();
    server.send_frame('U', "APRS1", "APRS", " 1:Fm APRS1 To APRS Via WIDE1-1 <UI pid=F0 Len=5 >[10:00:00]\r\nhello\r\n");
    server.send_frame('I', "Q1", "Q2-3", "1:Fm Q1 To Q2-3 <I R3 S2 P=1 pid=F0 Len=2 >[10:00:01]\rhi");
    server.send_frame('S', "Q1", "Q2", "1:Fm Q1 To Q2 <RR R3 >[10:00:02]\r");
    server.send_frame('T', "N0CALL", "Q1", "1:Fm N0CALL To Q1 <UA F=1 >[10:00:03]\r");
    const auto rows = wait_events("unproto-frame", 4);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].payload["source"], "APRS1");
    // The CRLF after the payload is stripped, so the row holds "hello" and not "hello\r\n".
    EXPECT_EQ(rows[0].payload["info"], "hello");
    EXPECT_EQ(rows[0].payload["formatted"], "APRS1>APRS: hello");
    EXPECT_EQ(rows[0].payload["frame_type"], "UI");
    // The via path, the pid and the length shown here come from the text in the 'U' frame; the pid
    // gains its readable name, F0 becoming "F0(Text)".
    EXPECT_EQ(rows[0].payload["radio_header"], "radio: APRS1 to APRS via WIDE1-1 ctl UI pid=F0(Text) len 5");
    // The via station appears in the header line only; the list of digipeaters stays an empty
    // array, and there are no raw KISS bytes to show for an AGW row.
    EXPECT_EQ(rows[0].payload["digis"], Json::array());
    EXPECT_EQ(rows[0].payload["raw_kiss_data"], "");
    EXPECT_EQ(rows[0].payload["sent"], false);
    // The label puts the send number before the receive number, the reverse of the server's text:
    // "I R3 S2 P=1" gives I, 2, 3, and "+" for the set poll bit.
    EXPECT_EQ(rows[1].payload["frame_type"], "I23+");
    EXPECT_EQ(rows[1].payload["dest"], "Q2-3");
    // The supervisory frame drops its receive number: "RR R3" is shown as "RR", and without a poll
    // or final flag there is no "+".
    EXPECT_EQ(rows[2].payload["frame_type"], "RR");
    EXPECT_EQ(rows[3].payload["frame_type"], "UA+");
    // The 'T' row, from the link's own call, is marked as sent, while the 'U' row above is not.
    EXPECT_EQ(rows[3].payload["sent"], true);
    // Every frame is in the raw log with its label.
    EXPECT_TRUE(raw_log_gets("AGW RX"));
}

// An 'X' answer carries one byte of data: 1 means the call was registered, 0 that it was not. Only
// the first raises a message here; the text of an 'E' frame is passed on after "AGW: ".
TEST_F(AgwLinkTest, RegistrationRepliesAndServerMessages) {
    connect_ready();
    server.send_frame('X', "N0CALL", "", std::string(1, '\x01'));
    server.send_frame('X', "BBS-1", "", std::string(1, '\x00'));
    server.send_frame('E', "", "", "Port 1 busy");
    sync(1);
    const auto msgs = sink->named("system-message");
    // The zero answer for BBS-1 lies between the other two frames, yet the second message is
    // already the 'E' text, so it raised none. The third entry is the one sync(1) adds.
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].payload["text"], "AGW registered: N0CALL");
    EXPECT_EQ(msgs[1].payload["text"], "AGW: Port 1 busy");
}

// Follows one tab through its whole life: request, confirmation, data both ways, remote hang-up.
// The tab is confirmed only by the server's 'C', so the connecting event and the monitor echo come
// first, and the steps must run in this order.
TEST_F(AgwLinkTest, OutgoingSessionConnectDataAndRemoteDisconnect) {
    connect_ready();
    ASSERT_TRUE(agw_ax25_connect(*state, sink, "L1", 1, "qq0bbb", 2, "").is_ok());
    const auto connects = wait_kind('C', 1);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].from, "N0CALL");
    EXPECT_EQ(connects[0].to, "qq0bbb-2");  // the argument unchanged
    EXPECT_EQ(connects[0].pid, 0xF0);
    const auto connecting = sink->named("session-connecting");
    ASSERT_EQ(connecting.size(), 1u);
    // The event repeats the operator's spelling, "qq0bbb". The upper-case form appears in the
    // monitor row, and in the tab's events once the server has answered.
    EXPECT_EQ(connecting[0].payload, Json({{"tab", 1}, {"remote", "qq0bbb"}, {"remote_ssid", 2}}));
    const auto echo = sink->named("unproto-frame");
    ASSERT_EQ(echo.size(), 1u);
    // The link adds this SABM row itself when it sends the request; the fake server has reported
    // nothing yet.
    EXPECT_EQ(echo[0].payload["formatted"], "N0CALL>QQ0BBB-2: [SABM+]");
    EXPECT_EQ(echo[0].payload["radio_header"], "radio: N0CALL to QQ0BBB-2 ctl SABM+ pid=00 len 0");

    // The server's answer confirms the tab.
    server.send_frame('C', "QQ0BBB-2", "N0CALL", "*** CONNECTED With Station QQ0BBB-2\r");
    // The remote in this event is split into callsign and SSID, "QQ0BBB" and 2, taken from a 'C'
    // frame whose two calls are swapped against the request: the remote is now the sender.
    const auto connected = wait_events("session-connected", 1);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].payload, Json({{"tab", 1}, {"remote", "QQ0BBB"}, {"remote_ssid", 2}}));

    // Data both ways.
    ASSERT_TRUE(agw_send_data(*state, sink, "L1", 1, "hello\nworld").is_ok());
    const auto data = wait_kind('D', 1);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].from, "N0CALL");
    EXPECT_EQ(data[0].to, "QQ0BBB-2");
    // Line feeds become carriage returns on the air and one is added at the end, so the 11
    // characters typed become 12 bytes: 5 + 1 + 5 + 1. The row below reports that converted
    // length.
    EXPECT_EQ(data[0].text(), "hello\rworld\r");
    // The page gets the text as typed, with its line feed and without the added carriage return.
    EXPECT_EQ(sink->named("session-sent").back().payload, Json({{"tab", 1}, {"text", "hello\nworld"}}));
    EXPECT_EQ(sink->named("unproto-frame").back().payload["radio_header"],
              "radio: N0CALL to QQ0BBB-2 ctl I pid=F0(Text) len 12");

    server.send_frame('D', "QQ0BBB-2", "N0CALL", "line one\r\nline two\r");
    const auto iframes = wait_events("session-iframe", 1);
    ASSERT_EQ(iframes.size(), 1u);
    // A CRLF pair counts as one line end and a lone CR as another, so two lines come out and no
    // blank one between them. The ns field is 0 in this link's data events.
    EXPECT_EQ(iframes[0].payload, Json({{"tab", 1}, {"text", "line one\nline two\n"}, {"ns", 0}}));

    // The same callsign with another SSID is another station: not this tab's data.
    server.send_frame('D', "QQ0BBB-3", "N0CALL", "not yours");
    sync(1);
    // sync has to come before a check that nothing happened; without it the count could still be 1
    // only because the frame had not been handled yet.
    EXPECT_EQ(sink->named("session-iframe").size(), 1u);

    server.send_frame('d', "QQ0BBB-2", "N0CALL", "*** DISCONNECTED From Station QQ0BBB-2\r");
    const auto ended = wait_events("session-disconnected", 1);
    ASSERT_EQ(ended.size(), 1u);
    // After a confirmed session the remote's 'd' gives this reason. The same frame before a
    // confirmation gives "Failed to connect", as ConnectAnswersMatchCallsignAndSsid shows.
    EXPECT_EQ(ended[0].payload, Json({{"tab", 1}, {"reason", "Remote disconnected"}}));
    auto c = link();
    auto lock = c->lock();
    EXPECT_EQ(c->conn.sessions[1].state, SessionState::Disconnected);
    // The remote is cleared along with the state, so a later frame from that station finds no tab
    // that still carries its name.
    EXPECT_TRUE(c->conn.sessions[1].remote.empty());
}

// A path changes the request's kind from 'C' to 'v' and moves the digipeaters into its data. They
// are split at commas, trimmed and upper-cased on the way.
TEST_F(AgwLinkTest, ConnectWithPathSendsViaList) {
    connect_ready();
    ASSERT_TRUE(agw_ax25_connect(*state, sink, "L1", 0, "QQ0BBB", 0, "qq0ccc, qq0ddd").is_ok());
    const auto v = wait_kind('v', 1);
    ASSERT_EQ(v.size(), 1u);
    // One count byte and ten bytes for each digipeater: 1 + 2 × 10 = 21. The first call therefore
    // starts at offset 1 and the second at offset 11.
    ASSERT_EQ(v[0].data.size(), 21u);
    EXPECT_EQ(v[0].data[0], 2);
    EXPECT_EQ(std::string(v[0].data.begin() + 1, v[0].data.begin() + 7), "QQ0CCC");
    EXPECT_EQ(sink->named("unproto-frame").back().payload["radio_header"],
              "radio: N0CALL to QQ0BBB QQ0CCC,QQ0DDD ctl SABM+ pid=00 len 0");
}

// Each refusal must come before any state changes, so one tab can be used for several of them and
// is still idle at the end.
TEST_F(AgwLinkTest, RefusalsLeaveTheTabUnchanged) {
    connect_ready();
    struct Case {
        std::uint64_t tab;
        std::string conn, via, error;
    };
    // The first case is wrong in two ways, tab 4 and an unknown id, and gets the tab's error: the
    // range is checked before the connection is looked up. The last case has nine digipeaters, one
    // more than the limit of eight.
    const std::vector<Case> cases = {
        {4, "nope", "", "Tab must be 0-3"},
        {0, "nope", "", "Connection not found"},
        {0, "L1", "A B C D E F G H I", "Too many digipeaters (at most 8)"},
    };
    for (const auto& c : cases) {
        const auto r = agw_ax25_connect(*state, sink, c.conn, c.tab, "QQ0BBB", 0, c.via);
        ASSERT_FALSE(r.is_ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // The limit holds for unproto frames as well as for connects, with the same sentence.
    EXPECT_EQ(agw_send_ui(*state, sink, "L1", "APRS", 0, "x", "A B C D E F G H I").error(),
              "Too many digipeaters (at most 8)");
    // Tab 0 has no session, since the connects above were refused, so sending and hanging up both
    // fail in the same way.
    EXPECT_EQ(agw_send_data(*state, sink, "L1", 0, "x").error(), "Not connected");
    EXPECT_EQ(agw_disconnect(*state, sink, "L1", 0).error(), "Not connected");
    auto c = link();
    auto lock = c->lock();
    EXPECT_EQ(c->conn.sessions[0].state, SessionState::Disconnected);
    // The ninth digipeater got past the tab and connection checks, so this shows that the refused
    // request was not queued. A leftover entry could be matched to a later 'C' from that station.
    EXPECT_TRUE(c->conn.pending_connects.empty());
}

// Two connects to one callsign are open at once and differ only in their SSID. Answers are sent
// for the second before the first, so matching by callsign alone, or by order of request, would
// end or confirm the wrong tab.
TEST_F(AgwLinkTest, ConnectAnswersMatchCallsignAndSsid) {
    connect_ready();
    ASSERT_TRUE(agw_ax25_connect(*state, sink, "L1", 0, "QQ0BBB", 1, "").is_ok());
    ASSERT_TRUE(agw_ax25_connect(*state, sink, "L1", 1, "QQ0BBB", 2, "").is_ok());
    // The failure of the SSID 2 connect ends tab 1 only.
    server.send_frame('d', "QQ0BBB-2", "N0CALL");
    const auto failed = wait_events("session-disconnected", 1);
    ASSERT_EQ(failed.size(), 1u);
    // The 'd' arrives while the tab is still waiting for its answer, so it is reported as a failed
    // connect and not as a remote disconnect.
    EXPECT_EQ(failed[0].payload, Json({{"tab", 1}, {"reason", "Failed to connect"}}));
    // An answer from SSID 1 confirms tab 0.
    server.send_frame('C', "QQ0BBB-1", "N0CALL");
    const auto ok = wait_events("session-connected", 1);
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].payload["tab"], 0);
    auto c = link();
    auto lock = c->lock();
    EXPECT_EQ(c->conn.sessions[0].state, SessionState::Connected);
    EXPECT_EQ(c->conn.sessions[1].state, SessionState::Disconnected);
    // A failed connect leaves its request; the confirmed tab's went.
    ASSERT_EQ(c->conn.pending_connects.size(), 1u);
    EXPECT_EQ(c->conn.pending_connects[0].tab, 1u);
}

// When two tabs wait for the very same station, the answer itself cannot tell them apart. The
// latest request gets it, here tab 1, and the older one stays queued for tab 0.
TEST_F(AgwLinkTest, NewerPendingConnectWinsAndUnknownAnswersChangeNothing) {
    connect_ready();
    ASSERT_TRUE(agw_ax25_connect(*state, sink, "L1", 0, "QQ0BBB", 0, "").is_ok());
    ASSERT_TRUE(agw_ax25_connect(*state, sink, "L1", 1, "QQ0BBB", 0, "").is_ok());
    server.send_frame('C', "QQ0ZZZ", "SOMEONE");  // nobody asked for it
    server.send_frame('C', "QQ0BBB", "N0CALL");
    const auto ok = wait_events("session-connected", 1);
    // Frames are handled in the order sent, so the answer from QQ0ZZZ had its turn before this
    // event was raised; one event shows that it confirmed no tab.
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].payload["tab"], 1);
    auto c = link();
    auto lock = c->lock();
    ASSERT_EQ(c->conn.pending_connects.size(), 1u);
    EXPECT_EQ(c->conn.pending_connects[0].tab, 0u);
}

// Hanging up works before the connect is answered: a 'd' still goes to the server, and the pending
// request must go too, or the late 'C' would find it and open the tab again.
TEST_F(AgwLinkTest, OperatorDisconnectDropsPendingAndIgnoresLateAnswers) {
    connect_ready();
    ASSERT_TRUE(agw_ax25_connect(*state, sink, "L1", 2, "QQ0BBB", 0, "").is_ok());
    ASSERT_TRUE(agw_disconnect(*state, sink, "L1", 2).is_ok());
    const auto d = wait_kind('d', 1);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].from, "N0CALL");
    EXPECT_EQ(d[0].to, "QQ0BBB");
    EXPECT_EQ(sink->named("unproto-frame").back().payload["frame_type"], "DISC+");
    // A tab the operator closes raises no event, unlike a direct chat, which reports "Disconnect
    // requested" in OperatorEndsDirectChat.
    EXPECT_TRUE(sink->named("session-disconnected").empty());  // none for a tab session
    // A late answer cannot reopen the tab the operator closed.
    server.send_frame('C', "QQ0BBB", "N0CALL");
    sync(1);
    // The late 'C' looks just like the one that opens a direct chat, so the empty list also shows
    // that it was not taken for a new chat on a free tab.
    EXPECT_TRUE(sink->named("session-connected").empty());
    auto c = link();
    auto lock = c->lock();
    EXPECT_EQ(c->conn.sessions[2].state, SessionState::Disconnected);
}

// The tab is closed and used again for another station before the server's 'd' for the first link
// arrives. That 'd' has to be matched by its remote call; matched by tab number it would end the
// connect to QQ0CCC.
TEST_F(AgwLinkTest, LateDisconnectAfterOperatorCloseLeavesNewSessionAlone) {
    connect_ready();
    ASSERT_TRUE(agw_ax25_connect(*state, sink, "L1", 0, "QQ0BBB", 0, "").is_ok());
    server.send_frame('C', "QQ0BBB", "N0CALL");
    ASSERT_EQ(wait_events("session-connected", 1).size(), 1u);
    ASSERT_TRUE(agw_disconnect(*state, sink, "L1", 0).is_ok());
    ASSERT_TRUE(agw_ax25_connect(*state, sink, "L1", 0, "QQ0CCC", 0, "").is_ok());
    server.send_frame('d', "QQ0BBB", "N0CALL");  // the server's answer to our 'd'
    sync(1);
    EXPECT_TRUE(sink->named("session-disconnected").empty());
    auto c = link();
    auto lock = c->lock();
    // The new request is still waiting for its answer: the old station's 'd' neither failed it nor
    // cleared its remote.
    EXPECT_EQ(c->conn.sessions[0].state, SessionState::AwaitingConnect);
    EXPECT_EQ(c->conn.sessions[0].remote, "QQ0CCC");
}

// Without a path an unproto frame goes out as 'M', with one as 'V'. An SSID of 0 adds no suffix to
// the destination; 3 gives "APRS-3".
TEST_F(AgwLinkTest, UnprotoFrames) {
    connect_ready();
    ASSERT_TRUE(agw_send_ui(*state, sink, "L1", "APRS", 0, "hello\n", "").is_ok());
    ASSERT_TRUE(agw_send_ui(*state, sink, "L1", "APRS", 3, "x", "wide1-1, wide2-2").is_ok());
    const auto m = wait_kind('M', 1);
    const auto v = wait_kind('V', 1);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(m[0].text(), "hello\n");  // unchanged, no CR added
    EXPECT_EQ(m[0].to, "APRS");
    EXPECT_EQ(v[0].to, "APRS-3");
    // One count byte, two digipeaters of ten bytes each, and the single byte of text "x": 22 in
    // all.
    EXPECT_EQ(v[0].data.size(), 1u + 20u + 1u);
    EXPECT_EQ(v[0].data[0], 2);
    EXPECT_EQ(std::string(v[0].data.begin() + 1, v[0].data.begin() + 8), "WIDE1-1");
    // Unlike a connect or session data, an unproto frame is not echoed by the link itself, so
    // neither event may appear when the send succeeds.
    EXPECT_TRUE(sink->named("unproto-frame").empty());
    EXPECT_TRUE(sink->named("ui-sent").empty());
}

// These functions take only the connection's id, and the AGW kinds seen at the server, 'C', 'D'
// and 'M', show which body ran. The protocol given to connect_to_server is what decides it later.
TEST_F(AgwLinkTest, ProtocolNeutralFormsRunTheAgwBodies) {
    TncTimings timings;
    // A short pause keeps the link's read loop quick enough for a test.
    timings.read_retry_pause = 20ms;
    ASSERT_TRUE(run(connect_to_server(state, sink, "L1", "AGW", server.host(), server.port(), "N0CALL", 0,
                                      TncProtocol::AGW, timings))
                    .is_ok());
    ASSERT_EQ(server.wait_for_frames(2)[0].kind, 'X');

    ASSERT_TRUE(connect_session(*state, sink, "L1", 0, "QQ0BBB", 0, "").is_ok());
    ASSERT_EQ(wait_kind('C', 1).size(), 1u);
    server.send_frame('C', "QQ0BBB", "N0CALL");
    ASSERT_EQ(wait_events("session-connected", 1).size(), 1u);
    ASSERT_TRUE(send_connected_data(*state, sink, "L1", 0, "hi").is_ok());
    ASSERT_EQ(wait_kind('D', 1).size(), 1u);
    ASSERT_TRUE(send_ui_frame(*state, sink, "L1", "APRS", 0, "x", "").is_ok());
    ASSERT_EQ(wait_kind('M', 1).size(), 1u);

    // An unknown id runs the KISS body, which does not find it either.
    EXPECT_EQ(connect_session(*state, sink, "L9", 0, "QQ0BBB", 0, "").error(), "Connection not found");
    EXPECT_EQ(send_connected_data(*state, sink, "L9", 0, "x").error(), "Connection not found");
    EXPECT_EQ(send_ui_frame(*state, sink, "L9", "APRS", 0, "x", "").error(), "Connection not found");
}

// Runs the commands through the web dispatcher, so the argument names and JSON types are tested
// together with the AGW bodies behind them.
TEST_F(AgwLinkTest, WebModeReachesTheAgwCommands) {
    const WebContext ctx{state, std::make_shared<WebHub>(), sink};
    // The protocol is an object with its name as the key and null as the value, not a plain
    // string.
    const Json connect_args = {{"id", "L1"},       {"label", "AGW"},    {"host", server.host()},
                               {"port", server.port()}, {"callsign", "N0CALL"}, {"ssid", 0},
                               {"protocol", {{"AGW", nullptr}}}};
    ASSERT_TRUE(run(web_dispatch(ctx, "connect_to_server", connect_args)).is_ok());
    ASSERT_EQ(server.wait_for_frames(2)[0].kind, 'X');
    // One set of arguments serves both commands: the AGW form and the neutral form take the same
    // names, and each puts one 'M' on the wire, hence the two awaited below.
    const Json ui = {{"conn_id", "L1"}, {"dest", "APRS"}, {"dest_ssid", 0}, {"text", "web"}, {"via", ""}};
    ASSERT_TRUE(run(web_dispatch(ctx, "agw_send_ui", ui)).is_ok());
    ASSERT_TRUE(run(web_dispatch(ctx, "send_ui_frame", ui)).is_ok());
    EXPECT_EQ(wait_kind('M', 2).size(), 2u);
    const Json tab = {{"conn_id", "L1"}, {"tab", 0}};
    // The error comes from the command itself, so the arguments were read and the connection was
    // found before the idle tab was refused.
    EXPECT_EQ(run(web_dispatch(ctx, "agw_disconnect", tab)).error(), "Not connected");
    EXPECT_EQ(run(web_dispatch(ctx, "send_connected_data", Json{{"conn_id", "L1"}, {"tab", 0}, {"text", "x"}})).error(),
              "Not connected");
}

// The beacon text, destination and path come from the saved settings, so these must be on disk
// before the link starts.
TEST_F(AgwLinkTest, BeaconGoesOutAsUnprotoFrame) {
    AppSettings s = default_settings();
    s.callsign = "N0CALL";
    s.beaconEnabled = true;
    s.beacon = "  station beacon  ";
    s.beaconDest = "BEACON-2";
    s.beaconVia = "wide1-1";
    // An empty result means that the file was written.
    ASSERT_FALSE(save_settings_file(s).has_value());
    TncTimings timings;
    timings.read_retry_pause = 20ms;
    // The wake and re-arm waits are cut to milliseconds so that the first beacon comes at once,
    // while a beacon minute keeps its real length and a second beacon does not crowd into the
    // test.
    timings.beacon_wake = 20ms;
    timings.beacon_rearm = 10ms;
    timings.beacon_minute = 60000ms;
    ASSERT_TRUE(run(agw_connect(state, sink, "L1", "AGW", server.host(), server.port(), "N0CALL", 0, timings))
                    .is_ok());
    const auto v = wait_kind('V', 1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].from, "N0CALL");
    EXPECT_EQ(v[0].to, "BEACON-2");
    EXPECT_EQ(v[0].data[0], 1);
    // The text starts after one count byte and one ten-byte digipeater, at offset 11, and has lost
    // the blanks around it.
    EXPECT_EQ(std::string(v[0].data.begin() + 11, v[0].data.end()), "station beacon");
    EXPECT_TRUE(sink->named("unproto-frame").empty());  // the server reports what it sends
}

// ---- board users ----

TEST_F(AgwLinkTest, BoardUserConnectsListsAndHangsUp) {
    // The board has to be enabled before a user calls; its address on the link is BBS-1, the call
    // the user's 'C' names as its target.
    save_settings(true);
    connect_ready();
    server.send_frame('C', "QQ0USR", "BBS-1", "*** CONNECTED To Station QQ0USR\r");
    auto greeting = wait_kind('D', 1);
    ASSERT_GE(greeting.size(), 1u);
    EXPECT_EQ(greeting[0].from, "BBS-1");
    EXPECT_EQ(greeting[0].to, "QQ0USR");
    // The greeting may be spread over several 'D' frames, so the texts are joined before anything
    // is searched for.
    std::string all;
    for (const auto& f : wait_kind('D', 1)) all += f.text();
    EXPECT_NE(all.find("Welcome QQ0USR"), std::string::npos) << all;
    EXPECT_NE(all.find("ENTER COMMAND"), std::string::npos) << all;
    EXPECT_TRUE(sink->named("session-connected").empty());  // board users raise no session events
    // Sent board chunks show on the monitor once their write has succeeded,
    // which can be just after the server has read them.
    ASSERT_TRUE(test::wait_until([&] { return !sink->named("unproto-frame").empty(); }));
    const auto rows = sink->named("unproto-frame");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].payload["source"], "BBS-1");
    EXPECT_EQ(rows[0].payload["frame_type"], "I");
    EXPECT_EQ(rows[0].payload["sent"], true);
    EXPECT_TRUE(raw_log_gets("QQ0USR connected to board callsign (1 of 4 users)"));

    // The answer to "L" is recognised by the number of 'D' frames growing, so the count is taken
    // before the command goes out.
    const std::size_t before = wait_kind('D', 1).size();
    server.send_frame('D', "QQ0USR", "BBS-1", "L\r");
    EXPECT_GT(wait_kind('D', before + 1).size(), before);

    server.send_frame('D', "QQ0USR", "BBS-1", "B\r");
    const auto bye = wait_kind('d', 1);
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(bye[0].from, "BBS-1");
    EXPECT_EQ(bye[0].to, "QQ0USR");
    auto c = link();
    auto lock = c->lock();
    // The server sends no 'd' of its own in this test, so the seats are empty because the board's
    // own hang-up frees them.
    for (const auto& slot : c->conn.incoming_sessions) EXPECT_FALSE(slot.has_value());
}

// Answers past the reply budget (two long "J"s in one frame) go on at once
// over AGWPE, where the TNC holds what is sent: nothing waits for an
// acknowledgement that this link never reports.
TEST_F(AgwLinkTest, LongAnswersInOneFrameAreAllSent) {
    {
        // The block gives the store's lock back before the link starts, since the board needs the
        // store to answer.
        const auto store = open_board_store(dir.path());
        auto s = store->lock();
        // The stations run from QQ0 to QQ2999, enough to push the two "J" answers past the reply
        // budget.
        for (int i = 0; i < 3000; ++i) s->heard["QQ" + std::to_string(i)] = "01/01/25 00:00:00";
    }
    save_settings(true);
    connect_ready();
    server.send_frame('C', "QQ0USR", "BBS-1", "*** CONNECTED To Station QQ0USR\r");
    ASSERT_GE(wait_kind('D', 1).size(), 1u);
    server.send_frame('D', "QQ0USR", "BBS-1", "J\rJ\rL\r");
    std::string all;
    // The text is built afresh from all frames on each try, because one answer is spread over many
    // of them. The words waited for belong to the "L" answer, the last of the three commands.
    ASSERT_TRUE(test::wait_until([&] {
        all.clear();
        for (const auto& f : server.frames())
            if (f.kind == 'D') all += f.text();
        return all.find("end of messages") != std::string::npos;
    })) << all.size();
    std::size_t lists = 0;
    // With the blank after it, "QQ2999 " occurs once in each complete list, so counting it counts
    // the lists that arrived whole enough to include the last station made above.
    for (auto at = all.find("QQ2999 "); at != std::string::npos; at = all.find("QQ2999 ", at + 1)) ++lists;
    EXPECT_EQ(lists, 2u);
    // The last station of the second list comes before the end of the message list, so the answers
    // kept the order of the commands.
    EXPECT_LT(all.rfind("QQ2999 "), all.find("end of messages"));
}

TEST_F(AgwLinkTest, MessageSaveIsWrittenOffTheLinkAndAnsweredBeforeTheLinesAfterIt) {
    save_settings(true);
    connect_ready();
    // HeldWork takes the place of the link's poster for blocking work and keeps each job until
    // run_all, which lets the test look at the time between the save's request and its completion.
    test::HeldWork work;
    {
        auto c = link();
        auto lock = c->lock();
        c->conn.post_blocking = work.poster();
    }
    server.send_frame('C', "QQ0USR", "BBS-1", "*** CONNECTED To Station QQ0USR\r");
    ASSERT_GE(wait_kind('D', 1).size(), 1u);
    const auto text_to_user = [&] {
        std::string all;
        for (const auto& f : server.frames())
            if (f.kind == 'D') all += f.text();
        return all;
    };
    // A whole message and a list command in one frame, and one more line.
    server.send_frame('D', "QQ0USR", "BBS-1", "S QQ0CCC\rHello\rfirst line\r/EX\rL\r");
    // The pending job shows that the save was handed over and not done while the frame was
    // handled.
    ASSERT_TRUE(test::wait_until([&] { return work.pending() == 1; }));
    server.send_frame('D', "QQ0USR", "BBS-1", "L\r");
    // sync returning while the job is still held shows that the link keeps reading frames during a
    // save, and makes sure that the second "L" has arrived before the checks below.
    sync(1);
    EXPECT_EQ(text_to_user().find("MESSAGE SAVED"), std::string::npos);
    EXPECT_EQ(text_to_user().find("QQ0CCC"), std::string::npos) << "a list went out before the save's answer";

    // Finishing the save releases its answer and then the lines that waited behind it: the "L"
    // from the same frame and the "L" from the next one.
    work.run_all();
    // Each list names the saved message's addressee, so two occurrences of QQ0CCC mean that both
    // waiting commands were answered.
    ASSERT_TRUE(test::wait_until([&] {
        const auto all = text_to_user();
        const auto first = all.find("QQ0CCC");
        return first != std::string::npos && all.find("QQ0CCC", first + 1) != std::string::npos;
    }));
    const auto all = text_to_user();
    const auto saved = all.find("MESSAGE SAVED to #");
    ASSERT_NE(saved, std::string::npos);
    // The confirmation comes before the first list, and that list already contains the new
    // message.
    EXPECT_LT(saved, all.find("QQ0CCC"));
    {
        auto c = link();
        auto lock = c->lock();
        // The poster belongs to a local of this test, so the link must let go of it before that
        // local is destroyed.
        c->conn.post_blocking = nullptr;
    }
}

// The link has four seats for incoming sessions. The fifth caller is turned away with a 'd' from
// the board's own call, and the first four are left as they were.
TEST_F(AgwLinkTest, FifthBoardUserIsRefused) {
    save_settings(true);
    connect_ready();
    for (int i = 1; i <= 5; ++i) server.send_frame('C', "QQ0US" + std::to_string(i), "BBS-1");
    const auto refused = wait_kind('d', 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].from, "BBS-1");
    EXPECT_EQ(refused[0].to, "QQ0US5");
    sync(1);
    EXPECT_TRUE(raw_log_gets("Message board: connect from QQ0US5 refused (4 users max)"));
    auto c = link();
    auto lock = c->lock();
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(c->conn.incoming_sessions[i].has_value());
        // Seats are filled from the front in order of arrival: seat 0 holds QQ0US1 and seat 3
        // holds QQ0US4.
        EXPECT_EQ(c->conn.incoming_sessions[i]->remote, "QQ0US" + std::to_string(i + 1));
    }
}

// Frames that arrive in one read are each logged before they are handled,
// and the read's entries reach the raw log in one write.
TEST_F(AgwLinkTest, OneReadsFramesAndWhatTheyCausedGoToTheRawLogInOneWrite) {
    save_settings(true);
    connect_ready();
    // The recorder picks out the log writes that contain a frame dump, so other entries do not
    // disturb the count.
    test::LogWriteRecorder recorder("AGW RX");
    auto bytes = test::agw_server_frame('C', "QQ0US1", "BBS-1", {});
    const auto second = test::agw_server_frame('C', "QQ0US2", "BBS-1", {});
    // The two frames are joined and sent in one call so that the link gets them in one read; sent
    // apart they could rightly end up in two writes.
    bytes.insert(bytes.end(), second.begin(), second.end());
    server.send(bytes);
    // The second user's line is the last one this read causes, so once it is in the file the
    // recorder can be stopped.
    ASSERT_TRUE(test::wait_until([&] { return raw_log().find("QQ0US2 connected") != std::string::npos; }));
    recorder.stop();
    const auto with_dumps = recorder.writes();
    ASSERT_EQ(with_dumps.size(), 1u) << "one read, one write";
    // The pattern fixes the order inside the one write: first dump, first user's line, second
    // dump, second user's line. Dumping both frames first and handling them afterwards would not
    // match.
    EXPECT_TRUE(std::regex_match(with_dumps[0],
                                 std::regex(R"(\[[^\]]+\] AGW RX  [^\n]*\n {17}\|[^\n]*QQ0US1[^\n]*\|\n)"
                                            R"(\[[^\]]+\] Message board: QQ0US1 connected to board callsign[^\n]*\n)"
                                            R"(\[[^\]]+\] AGW RX  [^\n]*\n {17}\|[^\n]*QQ0US2[^\n]*\|\n)"
                                            R"(\[[^\]]+\] Message board: QQ0US2 connected to board callsign[^\n]*\n)")))
        << with_dumps[0];
}

// A call field is any ten bytes the server sends: one holding a line end or
// a terminal's controls is written escaped, so every line of the raw log is
// one this program began (accepted users and refused ones alike).
TEST_F(AgwLinkTest, CallFieldsCannotForgeARawLogLine) {
    save_settings(true);
    connect_ready();
    const struct {
        std::string call;
        std::string logged;
    } calls[] = {
        {"Q\n[FORGED", "Q\\x0a[FORGED"},
        {"Q\rX", "Q\\x0dX"},
        {"Q\vX\fX", "Q\\x0bX\\x0cX"},
        {"Q\x1b[2KX", "Q\\x1b[2KX"},
        {"Q\x1b]0;T\x07X", "Q\\x1b]0;T\\x07X"},
        {"Q\x7fX", "Q\\x7fX"},
        {"Q\xc2\x85X", "Q\\u0085X"},
        {"Q\x9b" "2KX", "Q\uFFFD2KX"},  // read as UTF-8, repaired
        {"Q\xe2\x80\xa8X", "Q\\u2028X"},
        {"Q\xe2\x80\xa9X", "Q\\u2029X"},
    };
    // Nobody hangs up, so the first four take the seats and the other six are refused; both log
    // sentences are tried with hostile names.
    for (const auto& c : calls) server.send_frame('C', c.call, "BBS-1");
    sync(1);
    // The last call's line is awaited before the log is copied, so the copy holds the lines for
    // the calls before it too.
    ASSERT_TRUE(raw_log_gets("Message board: connect from Q\\u2029X refused (4 users max)"));
    const auto raw = raw_log();
    for (const auto& c : calls)
        EXPECT_TRUE(raw.find("Message board: " + c.logged + " connected to board callsign (") != std::string::npos ||
                    raw.find("Message board: connect from " + c.logged + " refused (4 users max)") != std::string::npos)
            << c.logged << "\n" << raw;
    // A line may begin in two ways only: with a time stamp in brackets, or with 17 blanks and a
    // bar for the text part of a dump. A line end let through from a call would start a line that
    // fits neither.
    const std::regex ours(R"((\[\d\d:\d\d:\d\d\.\d{3}\] | {17}\|).*)");
    // No C0 control but tab, no DEL, no C1 control, no line or paragraph separator.
    const std::regex no_controls("([^\x01-\x08\x0a-\x1f\x7f\xc2\xe2]|\xc2[^\x80-\x9f]|\xe2[^\x80]|\xe2\x80[^\xa8\xa9])*");
    std::size_t start = 0;
    for (auto end = raw.find('\n'); end != std::string::npos; start = end + 1, end = raw.find('\n', start)) {
        const auto line = raw.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(line, ours)) << line;
        EXPECT_TRUE(is_valid_utf8(line)) << line;
        // The pattern works on bytes: 0xC2 may not be followed by 0x80 to 0x9F, the C1 controls,
        // nor 0xE2 0x80 by 0xA8 or 0xA9, the two separators. Other multi-byte characters, such as
        // the replacement character, still pass.
        EXPECT_TRUE(std::regex_match(line, no_controls)) << line;
    }
}

// The board's call is registered even while the board is off, so callers do reach the link. They
// get a 'd' from that call, not silence, and the log gives the reason.
TEST_F(AgwLinkTest, DisabledBoardRefusesConnects) {
    save_settings(false);
    connect_ready();
    server.send_frame('C', "QQ0USR", "BBS-1");
    const auto refused = wait_kind('d', 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].from, "BBS-1");
    EXPECT_TRUE(raw_log_gets("Message board: connect from QQ0USR refused (board disabled)"));
}

// The settings are read again when a frame comes in, so switching the board on needs no new
// connection. The greeting goes to the very caller whose 'C' brought the change in.
TEST_F(AgwLinkTest, BoardEnabledAfterConnectIsPickedUp) {
    save_settings(false);
    connect_ready();
    save_settings(true);
    server.send_frame('C', "QQ0USR", "BBS-1");
    ASSERT_GE(wait_kind('D', 1).size(), 1u);
    EXPECT_TRUE(raw_log_gets("Message board: listener for BBS active (settings picked up mid-session)"));
}

// An edit by hand, finished before the frame arrives, is what the frame's
// handling sees, as a save is.
TEST_F(AgwLinkTest, BoardEnabledByHandAfterConnectIsPickedUpByTheNextFrame) {
    save_settings(false);
    connect_ready();
    sync(1);
    // Confirms the starting point: the file says disabled after the link has already handled a
    // frame, so the greeting below can only come from the edit.
    ASSERT_FALSE(std::get<AppSettings>(load_settings_file()).messageBoardEnabled);
    auto s = default_settings();
    s.callsign = "N0CALL";
    s.messageBoardEnabled = true;
    s.messageBoardCallsign = "BBS";
    s.messageBoardSsid = 1;
    // The file is written directly and not through save_settings_file, so nothing in the program
    // is told of the change; the next frame's handling has to notice it.
    test::write_file(settings_file_path(), settings_to_json(s).dump(2));
    server.send_frame('C', "QQ0USR", "BBS-1");
    ASSERT_GE(wait_kind('D', 1).size(), 1u);
    EXPECT_TRUE(raw_log_gets("Message board: listener for BBS active (settings picked up mid-session)"));
}

// ---- direct chats ----

TEST_F(AgwLinkTest, DirectChatOpensOnFreeTabRingsAndEnds) {
    // With the board off, a 'C' to the operator's own call that matches no request is a direct
    // chat. Tab 0 is taken first so that the chat has to look for a free tab.
    save_settings(false);
    connect_ready();
    ASSERT_TRUE(agw_ax25_connect(*state, sink, "L1", 0, "QQ0BBB", 0, "").is_ok());
    server.send_frame('C', "QQ0BBB", "N0CALL");
    ASSERT_EQ(wait_events("session-connected", 1).size(), 1u);

    server.send_frame('C', "QQ0CHT-4", "N0CALL");
    const auto opened = wait_events("session-connected", 2);
    ASSERT_EQ(opened.size(), 2u);
    // A chat's event differs from a tab connection's: the remote keeps its SSID in one string, and
    // "incoming" takes the place of "remote_ssid".
    EXPECT_EQ(opened[1].payload, Json({{"tab", 1}, {"remote", "QQ0CHT-4"}, {"incoming", true}}));
    // The log counts connections from one, so tab 1 is written as C2.
    EXPECT_TRUE(raw_log_gets("Direct chat: QQ0CHT-4 connected to N0CALL on C2 (AGWPE)"));

    server.send_frame('D', "QQ0CHT-4", "N0CALL", "a\r\nb\r");
    server.send_frame('D', "QQ0CHT-4", "N0CALL", ":Ring");
    // Both frames give a data event, so the ":Ring" line is shown as text as well as ringing the
    // bell.
    const auto lines = wait_events("session-iframe", 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].payload, Json({{"tab", 1}, {"text", "a\nb\n"}, {"ns", 0}}));
    const auto bells = wait_events("chat-bell", 1);
    ASSERT_EQ(bells.size(), 1u);
    EXPECT_EQ(bells[0].payload, Json({{"tab", 1}}));

    // The operator's line goes out from the called callsign.
    ASSERT_TRUE(agw_send_data(*state, sink, "L1", 1, "hi").is_ok());
    const auto sent = wait_kind('D', 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, "QQ0CHT-4");

    // A bell on a tab connection is only text.
    server.send_frame('D', "QQ0BBB", "N0CALL", ":Ring");
    ASSERT_EQ(wait_events("session-iframe", 3).size(), 3u);
    sync(1);
    // The same ":Ring" text came as data on tab 0, but the count stays at the one bell from the
    // chat.
    EXPECT_EQ(sink->named("chat-bell").size(), 1u);

    server.send_frame('d', "QQ0CHT-4", "N0CALL");
    const auto ended = wait_events("session-disconnected", 1);
    ASSERT_EQ(ended.size(), 1u);
    // A chat the remote ends says "Disconnected", where an outgoing session says "Remote
    // disconnected".
    EXPECT_EQ(ended[0].payload, Json({{"tab", 1}, {"reason", "Disconnected"}}));
}

// A direct chat needs a tab to be shown on, and all four are taken by outgoing sessions here, so
// the caller gets a 'd' from the operator's call.
TEST_F(AgwLinkTest, DirectChatRefusedWhenEveryTabIsBusy) {
    save_settings(false);
    connect_ready();
    for (std::uint64_t tab = 0; tab < 4; ++tab) {
        const std::string remote = "QQ0TB" + std::to_string(tab);
        ASSERT_TRUE(agw_ax25_connect(*state, sink, "L1", tab, remote, 0, "").is_ok());
        server.send_frame('C', remote, "N0CALL");
    }
    // All four must be confirmed before the chat arrives, so that the refusal is tested against
    // connected tabs and not against pending ones.
    ASSERT_EQ(wait_events("session-connected", 4).size(), 4u);
    server.send_frame('C', "QQ0CHT", "N0CALL");
    const auto refused = wait_kind('d', 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].from, "N0CALL");
    EXPECT_EQ(refused[0].to, "QQ0CHT");
    EXPECT_TRUE(raw_log_gets("Direct chat: connect from QQ0CHT refused (all connections busy)"));
}

TEST_F(AgwLinkTest, SessionEventsLeaveUnderTheLinkLock) {
    // Raised under the link's lock, a tab's or a chat's events reach the page
    // in the order its state changed: never "disconnected" before "connected".
    save_settings(false);
    // The probe stands in for the fixture's sink and notes for each event whether the watched
    // link's lock was held when it was raised.
    auto probe = std::make_shared<test::LockProbeSink>();
    TncTimings timings;
    timings.read_retry_pause = 20ms;
    ASSERT_TRUE(run(agw_connect(state, probe, "L1", "AGW", server.host(), server.port(), "N0CALL", 0, timings)).is_ok());
    ASSERT_GE(server.wait_for_frames(2).size(), 2u);
    // The link exists only after the connect, so the probe can be pointed at its lock no earlier
    // than this.
    probe->watch(link());

    ASSERT_TRUE(agw_ax25_connect(*state, probe, "L1", 0, "QQ0BBB", 0, "").is_ok());
    server.send_frame('C', "QQ0BBB", "N0CALL");
    server.send_frame('D', "QQ0BBB", "N0CALL", "hi\r");
    server.send_frame('d', "QQ0BBB", "N0CALL");
    server.send_frame('C', "QQ0CHT", "N0CALL");
    server.send_frame('D', "QQ0CHT", "N0CALL", "yo\r");
    server.send_frame('d', "QQ0CHT", "N0CALL");
    // The events go to the probe and not to the fixture's sink, so the test polls for them itself,
    // for ten seconds at most.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (probe->named("session-disconnected").size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    for (const char* name : {"session-connected", "session-iframe", "session-disconnected"}) {
        SCOPED_TRACE(name);
        const auto seen = probe->named(name);
        ASSERT_EQ(seen.size(), 2u);  // the tab's, then the chat's
        for (const auto& e : seen) EXPECT_TRUE(e.under_link_lock) << e.payload.dump();
    }
}

// The operator ends a chat with the same command as a tab session, but here the page is told, and
// by the time the call returns: the event is read without waiting.
TEST_F(AgwLinkTest, OperatorEndsDirectChat) {
    save_settings(false);
    connect_ready();
    server.send_frame('C', "QQ0CHT", "N0CALL");
    ASSERT_EQ(wait_events("session-connected", 1).size(), 1u);
    ASSERT_TRUE(agw_disconnect(*state, sink, "L1", 0).is_ok());
    const auto d = wait_kind('d', 1);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].to, "QQ0CHT");
    const auto ended = sink->named("session-disconnected");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].payload, Json({{"tab", 0}, {"reason", "Disconnect requested"}}));
}

// The server reports a link that already holds a seat once more ('C' with
// the same two calls), as when the remote connects again over a link the
// server still has: the link keeps its one seat. A second one would never
// be freed (the link's 'd' frees the first) and would show a chat on two
// tabs.
TEST_F(AgwLinkTest, ALinkReportedAgainKeepsItsOneSeat) {
    struct Case {
        const char* who;
        const char* called;
    };
    // Both kinds of incoming link share one set of seats, so one check serves both. The same
    // remote can be used twice because the first case ends with its seat freed.
    const Case cases[] = {{"a board user", "BBS-1"}, {"a direct chat", "N0CALL"}};
    save_settings(true);
    connect_ready();
    // Counts the taken seats under the link's lock, and releases it on return so that the link can
    // go on with the next frame.
    const auto seats = [&] {
        auto c = link();
        auto lock = c->lock();
        return std::count_if(c->conn.incoming_sessions.begin(), c->conn.incoming_sessions.end(),
                             [](const auto& slot) { return slot.has_value(); });
    };
    int marker = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        server.send_frame('C', "QQ0USR", c.called, "*** CONNECTED To Station QQ0USR\r");
        server.send_frame('C', "QQ0USR", c.called, "*** CONNECTED To Station QQ0USR\r");
        // Each sync gets a new number, so it cannot be satisfied by the marker of an earlier one.
        sync(++marker);
        EXPECT_EQ(seats(), 1);
        server.send_frame('d', "QQ0USR", c.called);
        sync(++marker);
        // One 'd' must bring the count to zero; a second seat for the same link would remain here.
        EXPECT_EQ(seats(), 0);
    }
}

// ---- the byte stream ----

TEST_F(AgwLinkTest, HeadersSplitAcrossReadsAndFramesSharingOneRead) {
    connect_ready();
    const auto first = test::agw_server_frame('E', "", "", "one");
    // The cut at 20 falls inside the 36-byte header, so the link has to keep a partial header
    // until the rest arrives.
    server.send(std::span(first).first(20));
    // The pause gives the link time to read the first part by itself; without it both parts could
    // arrive in one read and the split would go untested.
    std::this_thread::sleep_for(30ms);
    server.send(std::span(first).subspan(20));
    auto two = test::agw_server_frame('E', "", "", "two");
    const auto three = test::agw_server_frame('E', "", "", "three");
    two.insert(two.end(), three.begin(), three.end());
    // Two whole frames in one send test the opposite case: after the first, the rest of the buffer
    // must be cut again without waiting for more bytes.
    server.send(two);
    const auto msgs = wait_events("system-message", 3);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].payload["text"], "AGW: one");
    EXPECT_EQ(msgs[1].payload["text"], "AGW: two");
    EXPECT_EQ(msgs[2].payload["text"], "AGW: three");
}

// A TNC whose stream declares a frame longer than any frame can be: nothing
// after it can be cut into frames, so the link ends as a lost link, with a
// line in the raw log saying why, and the operator can connect again. What
// came before it is handled, nothing after it.
TEST_F(AgwLinkTest, ALengthNoFrameCanHaveEndsTheLinkAsLost) {
    // Builds a 'D' header whose length field, four bytes from offset 28 with the lowest first,
    // holds n. For 65537 these bytes are 01 00 01 00.
    const auto header_declaring = [](std::uint32_t n) {
        std::vector<std::uint8_t> h(36, 0);
        h[4] = 'D';
        for (int i = 0; i < 4; ++i) h[28 + i] = static_cast<std::uint8_t>(n >> (8 * i));
        return h;
    };
    // The fixed seed makes the junk the same on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> junk(20000);
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
    // Reads the junk's own length field in the same byte order, since the log line is expected to
    // quote that number.
    const std::uint32_t junk_declares =
        junk[28] | junk[29] << 8 | junk[30] << 16 | static_cast<std::uint32_t>(junk[31]) << 24;
    // Guards the test's premise: if the junk happened to declare a length within the limit, the
    // link would rightly wait for that much data and the case would prove nothing.
    ASSERT_GT(junk_declares, kAgwMaxDataLen);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bad;
        std::uint32_t declared;
    };
    const Case cases[] = {
        {"one byte over the largest frame", header_declaring(kAgwMaxDataLen + 1), kAgwMaxDataLen + 1},
        {"all ones", std::vector<std::uint8_t>(36, 0xFF), 0xFFFFFFFFu},
        {"random bytes", junk, junk_declares},
    };
    // Counts the links opened so far, because the server's clients and the sink's
    // "tnc-disconnected" events add up over the cases.
    std::size_t links = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect_ready();
        ASSERT_TRUE(server.wait_for_clients(++links));
        ASSERT_GE(server.wait_for_frames(2).size(), 2u);
        auto stream = test::agw_server_frame('E', "", "", std::string("before ") + c.name);
        stream.insert(stream.end(), c.bad.begin(), c.bad.end());
        // 600 valid frames of 41 bytes follow, about 24 KB, so plenty of readable data stands
        // behind the bad header. A link that skipped ahead to find the next frame would report
        // some of it.
        for (int i = 0; i < 600; ++i) {
            const auto after = test::agw_server_frame('E', "", "", "after");
            stream.insert(stream.end(), after.begin(), after.end());
        }
        server.send(stream);

        ASSERT_EQ(wait_events("tnc-disconnected", links).size(), links);
        EXPECT_TRUE(raw_log_gets("AGW RX: a frame header declares " + std::to_string(c.declared) +
                                 " data bytes (at most 65536); the TNC's stream cannot be read further, link closed"));
        // The link closes the socket itself; the fake server has only sent data and sees the end
        // of the stream.
        EXPECT_TRUE(server.wait_for_eof());
        {
            // The connection stays in the state, marked as not connected. That is why the send
            // below says "Not connected to TNC" and not "Connection not found", and why the next
            // case can connect under the same id.
            const auto l = link();
            ASSERT_TRUE(l);
            auto lock = l->lock();
            EXPECT_FALSE(l->conn.connected);
        }
        EXPECT_EQ(agw_send_ui(*state, sink, "L1", "APRS", 0, "x", "").error(), "Not connected to TNC");
        std::vector<std::string> texts;
        for (const auto& e : sink->named("system-message")) texts.push_back(e.payload["text"]);
        // The good frame came in the same send as the bad header and is still handled, while none
        // of the frames after it is.
        EXPECT_NE(std::find(texts.begin(), texts.end(), std::string("AGW: before ") + c.name), texts.end());
        EXPECT_EQ(std::find(texts.begin(), texts.end(), "AGW: after"), texts.end());
    }
}

// A server that goes away gives the same result as an unreadable stream: one event with the link's
// id, and a connection that remains but refuses to send.
TEST_F(AgwLinkTest, ServerClosingReportsLinkLoss) {
    connect_ready();
    server.close_client();
    const auto lost = wait_events("tnc-disconnected", 1);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].payload, Json({{"id", "L1"}}));
    EXPECT_EQ(agw_send_ui(*state, sink, "L1", "APRS", 0, "x", "").error(), "Not connected to TNC");
}

// Removal by the operator closes the socket and drops the connection altogether, so a later send
// cannot find the id. No "tnc-disconnected" is raised, since that event reports a link that was
// lost and not one closed on request.
TEST_F(AgwLinkTest, ServerDisconnectCommandClosesTheLink) {
    connect_ready();
    EXPECT_TRUE(remove_connection(*state, "L1"));
    EXPECT_TRUE(server.wait_for_eof());
    EXPECT_EQ(agw_send_ui(*state, sink, "L1", "APRS", 0, "x", "").error(), "Connection not found");
    EXPECT_TRUE(sink->named("tnc-disconnected").empty());
}

}  // namespace
}  // namespace vyr
