// The program as a KISS station on a real software TNC, against a station
// on a second TNC across the simulated air: the TNC's own AX.25 link layer
// and decoder judge what the program puts on the air.
#include <gtest/gtest.h>

#include "interop/interop_fixture.h"

namespace vyr::test {
namespace {

using KissInteropTest = InteropTest;

// The parameter frames go out as part of the connect, so the settings have to be saved before
// connect_kiss(). Settings saved afterwards would not reach the TNC in this test.
TEST_F(KissInteropTest, TncReportsTheParameterValuesTheStationSet) {
    save_settings(station_settings());
    connect_kiss();
    struct Case {
        const char* parameter;
        std::string report;  // what the TNC prints when it takes the value
    };
    // Each text goes on past the number, to a space or a comma, so a longer number that merely
    // begins the same way, such as 80 for 8, does not pass.
    const Case cases[] = {
        {"TXDELAY", "KISS protocol set TXDELAY = 8 "},
        {"P", "KISS protocol set Persistence = 250,"},
        {"SLOTTIME", "KISS protocol set SlotTime = 2 "},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(pair().wait_for_log(a(), c.report))
            << c.parameter << ": expected TNC A to report \"" << c.report << "\"";
}

TEST_F(KissInteropTest, UiFramesCrossTheAirBothWays) {
    save_settings(station_settings());
    auto station = station_on_b("QQ0BBB");
    connect_kiss();

    // Out: the text goes on the air byte for byte, 0xDB (escaped in KISS)
    // and line ends included, through the digipeater path given.
    const std::string out_text = "ui from A \xDB\x80 end\rsecond line";
    // The bytes DB 80 form one valid two-byte UTF-8 character, so the text can travel in a JSON
    // string and still put a KISS escape byte into the payload. The destination and the path are
    // given in lower case on purpose: the checks below expect CQ and WIDE1-1.
    run_ok("ax25_send_ui", {{"connId", "a"}, {"dest", "cq"}, {"destSsid", 0}, {"text", out_text}, {"via", "wide1-1"}});
    const auto heard = station->wait_heard([](const AirFrame& f) { return f.is_ui() && f.source == "QQ0AAA"; });
    ASSERT_TRUE(heard) << "expected on the air a UI frame QQ0AAA>CQ via WIDE1-1 \"" << AirFrame::printable(out_text)
                       << "\"; station B received:\n" << station->describe();
    EXPECT_EQ(heard->dest, "CQ");
    EXPECT_EQ(heard->digis, std::vector<std::string>{"WIDE1-1"});
    EXPECT_EQ(heard->pid, 0xF0);
    EXPECT_EQ(AirFrame::printable(heard->info), AirFrame::printable(out_text));

    // In: what B sends reaches the monitor with the same bytes, KISS
    // framing bytes in the payload included.
    struct Case {
        std::string payload;
        // Empty for a payload that is not valid UTF-8, which then is checked by its raw bytes
        // alone.
        std::optional<std::string> info;  // the monitor's text, when the bytes are text
    };
    // The second payload holds FEND, FESC and TFEND as plain data. C0 followed by a space is not
    // valid UTF-8, so no text is expected for it.
    const Case cases[] = {
        {"plain text \xC3\xA9 from B\r", "plain text \xC3\xA9 from B\r"},
        {std::string("fend \xC0 fesc \xDB tfend \xDC", 21), std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(station->send('M', "QQ0BBB", "QQ0AAA", c.payload));
        // Frames the station sends itself raise the same event with "sent" true. The default of
        // true makes an event without that field count as our own, so only a frame marked as heard
        // ends the wait.
        const auto frame = events().wait("unproto-frame", [](const json& p) {
            return p.value("source", "") == "QQ0BBB" && p.value("sent", true) == false;
        });
        ASSERT_TRUE(frame) << "expected the monitor to show QQ0BBB>QQ0AAA \"" << AirFrame::printable(c.payload) << "\"";
        EXPECT_EQ((*frame)["dest"], "QQ0AAA");
        const std::string raw = (*frame)["raw_kiss_data"];
        // Only the tail is compared: the PID, then the payload. The payload is expected unescaped,
        // so its C0 must show as C0 and not as DB DC.
        EXPECT_TRUE(raw.ends_with(" F0 " + hex_bytes(c.payload)))
            << "expected the frame to end with PID F0 and " << hex_bytes(c.payload) << "; the monitor shows " << raw;
        if (c.info) {
            EXPECT_EQ((*frame)["info"], *c.info);
        }
    }
}

TEST_F(KissInteropTest, ConnectedSessionOutWrapsTheSequenceNumbersBothWays) {
    save_settings(station_settings());
    auto station = station_on_b("QQ0BBB");
    connect_kiss();

    run_ok("ax25_connect", {{"connId", "a"}, {"tab", 0}, {"remote", "QQ0BBB"}, {"remoteSsid", 0}, {"via", ""}});
    ASSERT_TRUE(events().wait("session-connected", [](const json& p) { return p["tab"] == 0; }))
        << "expected UA from QQ0BBB to our SABM";
    // Our side counts the session as up when the UA arrives, but B's client hears of it over its
    // own connection to TNC B, so that notice needs a wait of its own.
    ASSERT_TRUE(station->wait_for([](const FakeAgwFrame& f) { return f.kind == 'C' && f.from == "QQ0AAA"; }))
        << "station B was not told of the connection:\n" << station->describe();

    // Ten lines out, one frame in flight at a time: N(S) runs 0..7 and wraps.
    constexpr int lines = 10;
    std::string expected_at_b;
    for (int i = 0; i < lines; ++i) {
        const std::string line = "line " + std::to_string(i) + " from A";
        run_ok("ax25_send_iframe", {{"connId", "a"}, {"tab", 0}, {"text", line}});
        ASSERT_TRUE(events().wait("session-ack", [&](const json& p) { return p["tab"] == 0 && p["nr"] == (i + 1) % 8; }))
            << "expected station B to acknowledge \"" << line << "\" with N(R)=" << (i + 1) % 8;
        // The command is given the line without an ending; B must receive it with a carriage
        // return added.
        expected_at_b += line + "\r";
    }
    ASSERT_TRUE(station->wait_text("QQ0AAA", expected_at_b))
        << "expected station B to receive \"" << AirFrame::printable(expected_at_b) << "\"; it received \""
        << AirFrame::printable(station->text_from("QQ0AAA")) << "\"";
    EXPECT_EQ(station->text_from("QQ0AAA"), expected_at_b) << "duplicated or extra data at B";
    for (int i = 0; i < lines; ++i) {
        const std::string info = "line " + std::to_string(i) + " from A\r";
        const auto heard = station->wait_heard([&](const AirFrame& f) { return f.is_i() && f.info == info; });
        ASSERT_TRUE(heard) << "no I-frame \"" << AirFrame::printable(info) << "\" heard at B";
        EXPECT_EQ(heard->ns(), i % 8) << heard->describe();
    }

    // Ten lines in; the TNC sends several frames per transmission.
    for (int i = 0; i < lines; ++i)
        ASSERT_TRUE(station->send('D', "QQ0BBB", "QQ0AAA", "line " + std::to_string(i) + " from B\r"));
    for (int i = 0; i < lines; ++i) {
        // B ends its lines with a carriage return, while the session event is expected to show a
        // line feed.
        const std::string text = "line " + std::to_string(i) + " from B\n";
        // The condition fits every line of this session, so the loop relies on wait() handing out
        // each event once and in order of arrival. A lost or repeated line shows up as a wrong
        // text or N(S) at that step.
        const auto got = events().wait("session-iframe", [](const json& p) { return p["tab"] == 0; });
        ASSERT_TRUE(got) << "expected the I-frame \"" << AirFrame::printable(text) << "\" from QQ0BBB; station B saw:\n"
                         << station->describe();
        EXPECT_EQ((*got)["text"], text);
        EXPECT_EQ((*got)["ns"], i % 8);
    }

    run_ok("ax25_disconnect", {{"connId", "a"}, {"tab", 0}});
    // The reason tells who ended the session: "Disconnected" answers our own request, "Remote
    // disconnected" in the next test stands for a DISC from the other station.
    EXPECT_TRUE(events().wait("session-disconnected",
                              [](const json& p) { return p["tab"] == 0 && p["reason"] == "Disconnected"; }))
        << "expected UA from QQ0BBB to our DISC";
    EXPECT_TRUE(station->wait_for([](const FakeAgwFrame& f) { return f.kind == 'd' && f.from == "QQ0AAA"; }))
        << "station B was not told of the disconnect:\n" << station->describe();
}

// The session runs on tab 2 instead of 0, so an event that carried a fixed or default tab number
// would not satisfy the waits.
TEST_F(KissInteropTest, StationOnBEndsTheSession) {
    save_settings(station_settings());
    auto station = station_on_b("QQ0BBB");
    connect_kiss();
    run_ok("ax25_connect", {{"connId", "a"}, {"tab", 2}, {"remote", "QQ0BBB"}, {"remoteSsid", 0}, {"via", ""}});
    ASSERT_TRUE(events().wait("session-connected", [](const json& p) { return p["tab"] == 2; }))
        << "expected UA from QQ0BBB to our SABM";
    ASSERT_TRUE(station->wait_for([](const FakeAgwFrame& f) { return f.kind == 'C' && f.from == "QQ0AAA"; }));

    ASSERT_TRUE(station->send('d', "QQ0BBB", "QQ0AAA"));
    EXPECT_TRUE(events().wait("session-disconnected",
                              [](const json& p) { return p["tab"] == 2 && p["reason"] == "Remote disconnected"; }))
        << "expected DISC from QQ0BBB to end the session on tab 2";
    EXPECT_TRUE(station->wait_for([](const FakeAgwFrame& f) { return f.kind == 'd' && f.from == "QQ0AAA"; }))
        << "expected our UA to complete the disconnect at B:\n" << station->describe();
    // The KISS link itself has not been closed, so the refusal comes from the ended session.
    // Comparing the whole answer also rules out extra fields.
    const auto refused = run("ax25_send_iframe", {{"connId", "a"}, {"tab", 2}, {"text", "too late"}});
    EXPECT_EQ(refused, (json{{"error", "Not connected"}, {"ok", false}}));
}

}  // namespace
}  // namespace vyr::test
