// The program as the AGWPE client of a real software TNC, which runs the
// link layer for it, against a station on a second TNC across the
// simulated air.
#include <gtest/gtest.h>

#include "interop/interop_fixture.h"

namespace vyr::test {
namespace {

using AgwInteropTest = InteropTest;

// Each direction is checked at its far end: what the program sends is looked for among the raw
// frames station B heard, and what B sends is looked for in the program's monitor events.
TEST_F(AgwInteropTest, UiFramesCrossTheAirBothWays) {
    auto station = station_on_b("QQ0BBB");
    connect_agw();

    struct Case {
        std::string via;
        std::vector<std::string> digis;
        std::string text;
    };
    // The accented letter is two bytes in UTF-8, so a change of encoding on the way would show.
    // The second path is typed in small letters with a space after the comma and has to arrive as
    // two calls in capitals.
    const Case cases[] = {
        {"", {}, "agw ui from A \xC3\xA9"},
        {"wide1-1, wide2-2", {"WIDE1-1", "WIDE2-2"}, "agw ui via two"},
    };
    for (const auto& c : cases) {
        run_ok("agw_send_ui", {{"connId", "a"}, {"dest", "CQ"}, {"destSsid", 0}, {"text", c.text}, {"via", c.via}});
        // The search starts from the first frame B ever received, so each case needs a text of its
        // own or it would match the frame of an earlier one.
        const auto heard = station->wait_heard([&](const AirFrame& f) { return f.is_ui() && f.info == c.text; });
        ASSERT_TRUE(heard) << "expected on the air a UI frame QQ0AAA>CQ \"" << AirFrame::printable(c.text)
                           << "\" via \"" << c.via << "\"; station B received:\n" << station->describe();
        EXPECT_EQ(heard->source, "QQ0AAA");
        EXPECT_EQ(heard->dest, "CQ");
        EXPECT_EQ(heard->digis, c.digis);
        // 0xF0 is the AX.25 protocol identifier for no layer 3.
        EXPECT_EQ(heard->pid, 0xF0);
    }

    const std::string in_text = "agw ui from B \xC3\xA9";
    ASSERT_TRUE(station->send('M', "QQ0BBB", "QQ0AAA", in_text));
    // A missing "sent" counts as true, so only an event that says outright that the frame was
    // received is taken.
    const auto frame = events().wait("unproto-frame", [](const json& p) {
        return p.value("source", "") == "QQ0BBB" && p.value("sent", true) == false;
    });
    ASSERT_TRUE(frame) << "expected the monitor to show QQ0BBB>QQ0AAA \"" << AirFrame::printable(in_text) << "\"";
    EXPECT_EQ((*frame)["dest"], "QQ0AAA");
    EXPECT_EQ((*frame)["info"], in_text);
}

TEST_F(AgwInteropTest, ConnectedSessionOutCarriesLinesBothWays) {
    auto station = station_on_b("QQ0BBB");
    connect_agw();

    run_ok("agw_ax25_connect", {{"connId", "a"}, {"tab", 1}, {"remote", "QQ0BBB"}, {"remoteSsid", 0}, {"via", ""}});
    ASSERT_TRUE(events().wait("session-connected", [](const json& p) { return p["tab"] == 1; }))
        << "expected TNC A to report the connection to QQ0BBB";
    // Each TNC reports the link on its own, so both reports are awaited before any data is sent.
    ASSERT_TRUE(station->wait_for([](const FakeAgwFrame& f) { return f.kind == 'C' && f.from == "QQ0AAA"; }))
        << "station B was not told of the connection:\n" << station->describe();

    constexpr int lines = 4;
    std::string expected_at_b;
    for (int i = 0; i < lines; ++i) {
        const std::string line = "agw line " + std::to_string(i) + " from A";
        run_ok("agw_send_data", {{"connId", "a"}, {"tab", 1}, {"text", line}});
        expected_at_b += line + "\r";
    }
    // Compared as one joined text, because the TNCs may cut the stream into frames differently
    // from the lines sent.
    ASSERT_TRUE(station->wait_text("QQ0AAA", expected_at_b))
        << "expected station B to receive \"" << AirFrame::printable(expected_at_b) << "\"; it received \""
        << AirFrame::printable(station->text_from("QQ0AAA")) << "\"";
    // wait_text is content once the text appears anywhere, so only this comparison notices
    // something before or after it.
    EXPECT_EQ(station->text_from("QQ0AAA"), expected_at_b) << "duplicated or extra data at B";

    for (int i = 0; i < lines; ++i)
        ASSERT_TRUE(station->send('D', "QQ0BBB", "QQ0AAA", "agw line " + std::to_string(i) + " from B\r"));
    for (int i = 0; i < lines; ++i) {
        // B ends its lines with a carriage return and the program hands them on with a newline.
        // The lines are expected in order, one event for each.
        const std::string text = "agw line " + std::to_string(i) + " from B\n";
        const auto got = events().wait("session-iframe", [](const json& p) { return p["tab"] == 1; });
        ASSERT_TRUE(got) << "expected the line \"" << AirFrame::printable(text) << "\" from QQ0BBB";
        EXPECT_EQ((*got)["text"], text);
    }

    run_ok("agw_disconnect", {{"connId", "a"}, {"tab", 1}});
    EXPECT_TRUE(station->wait_for([](const FakeAgwFrame& f) { return f.kind == 'd' && f.from == "QQ0AAA"; }))
        << "expected station B to be told of the disconnect:\n" << station->describe();
}

// The far station hangs up this time, and the tab has to refuse data afterwards.
TEST_F(AgwInteropTest, StationOnBEndsTheSession) {
    auto station = station_on_b("QQ0BBB");
    connect_agw();
    run_ok("agw_ax25_connect", {{"connId", "a"}, {"tab", 2}, {"remote", "QQ0BBB"}, {"remoteSsid", 0}, {"via", ""}});
    ASSERT_TRUE(events().wait("session-connected", [](const json& p) { return p["tab"] == 2; }))
        << "expected TNC A to report the connection to QQ0BBB";
    // B must know of the link before it can end it.
    ASSERT_TRUE(station->wait_for([](const FakeAgwFrame& f) { return f.kind == 'C' && f.from == "QQ0AAA"; }));

    ASSERT_TRUE(station->send('d', "QQ0BBB", "QQ0AAA"));
    EXPECT_TRUE(events().wait("session-disconnected",
                              [](const json& p) { return p["tab"] == 2 && p["reason"] == "Remote disconnected"; }))
        << "expected TNC A to report that QQ0BBB ended the session on tab 2";
    // run is used instead of run_ok because the command is expected to fail, and its error is
    // compared whole.
    const auto refused = run("agw_send_data", {{"connId", "a"}, {"tab", 2}, {"text", "too late"}});
    EXPECT_EQ(refused, (json{{"error", "Not connected"}, {"ok", false}}));
}

}  // namespace
}  // namespace vyr::test
