// A channel that loses a small share of its audio. The program's connected
// session must bring every line across once and in order, recovering each
// lost frame about as fast as the TNCs' own link layers do on the same
// channel: both run stop-and-wait with a T1 of 2 s, so the time they need is
// one exchange per line plus what their recoveries cost.
#include <gtest/gtest.h>

#include <cstdio>

#include "interop/interop_fixture.h"

namespace vyr::test {
namespace {

constexpr int kLines = 16;
constexpr auto kDeliveryLimit = std::chrono::seconds(150);  // spent only when a session is stuck

class LossyChannelTest : public InteropTest {
protected:
    // Two datagrams in a hundred lost: about one I-frame in five and one
    // acknowledgement in twenty never arrive. The TNCs' link layers send one
    // frame at a time (as the program does) and start from the same T1.
    ChannelOptions channel() const override { return {0.02, 7, "FRACK 2\nMAXFRAME 1\n"}; }

    static std::string line(const std::string& from, int i) {
        char text[32];
        std::snprintf(text, sizeof text, "line %02d from %s", i, from.c_str());
        return text;
    }
    static std::string all_lines(const std::string& from) {
        std::string out;
        for (int i = 0; i < kLines; ++i) out += line(from, i) + "\r";
        return out;
    }
    static double seconds_since(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

TEST_F(LossyChannelTest, SessionDeliversEveryLineOnceInOrderAboutAsFastAsTheTncs) {
    auto settings = station_settings();
    settings["kissT1Ms"] = 2000;
    save_settings(settings);
    auto at_b = station_on_b("QQ0BBB");

    // The TNCs among themselves: QQ0CCC, a client of A, sends to QQ0BBB.
    auto at_a = std::make_unique<AgwStation>(a().agw_port);
    ASSERT_TRUE(at_a->connected()) << "no AGWPE connection to TNC A";
    ASSERT_TRUE(at_a->register_call("QQ0CCC")) << "TNC A did not register QQ0CCC";
    ASSERT_TRUE(at_a->send('C', "QQ0CCC", "QQ0BBB"));
    ASSERT_TRUE(at_a->wait_for([](const FakeAgwFrame& f) { return f.kind == 'C' && f.from == "QQ0BBB"; },
                               kDeliveryLimit))
        << "TNC A did not connect QQ0CCC to QQ0BBB:\n" << at_a->describe();
    const auto tnc_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) ASSERT_TRUE(at_a->send('D', "QQ0CCC", "QQ0BBB", line("C", i) + "\r"));
    ASSERT_TRUE(at_b->wait_text("QQ0CCC", all_lines("C"), 0, kDeliveryLimit))
        << "the TNCs' own session did not deliver every line; B received \""
        << AirFrame::printable(at_b->text_from("QQ0CCC")) << "\"";
    const double tnc_seconds = seconds_since(tnc_start);
    ASSERT_TRUE(at_a->send('d', "QQ0CCC", "QQ0BBB"));
    ASSERT_TRUE(at_b->wait_for([](const FakeAgwFrame& f) { return f.kind == 'd' && f.from == "QQ0CCC"; },
                               kDeliveryLimit))
        << "the TNCs' session did not end before the program's began";

    // The program's session on the same channel, one line at a time.
    connect_kiss();
    run_ok("ax25_connect", {{"connId", "a"}, {"tab", 0}, {"remote", "QQ0BBB"}, {"remoteSsid", 0}, {"via", ""}});
    ASSERT_TRUE(events().wait("session-connected", [](const json& p) { return p["tab"] == 0; }, kDeliveryLimit))
        << "expected UA from QQ0BBB to our SABM";
    const auto program_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
        run_ok("ax25_send_iframe", {{"connId", "a"}, {"tab", 0}, {"text", line("A", i)}});
        ASSERT_TRUE(events().wait("session-ack", [&](const json& p) { return p["tab"] == 0 && p["nr"] == (i + 1) % 8; },
                                  kDeliveryLimit))
            << "line " << i << " was never acknowledged";
    }
    ASSERT_TRUE(at_b->wait_text("QQ0AAA", all_lines("A"), 0, kDeliveryLimit))
        << "B received \"" << AirFrame::printable(at_b->text_from("QQ0AAA")) << "\"";
    const double program_seconds = seconds_since(program_start);

    EXPECT_EQ(at_b->text_from("QQ0AAA"), all_lines("A")) << "a line arrived twice, or out of order";
    EXPECT_EQ(at_b->text_from("QQ0CCC"), all_lines("C")) << "a line arrived twice, or out of order";
    std::printf("%d lines over the lossy channel: the TNCs' own link layers %.1f s, the program %.1f s\n", kLines,
                tnc_seconds, program_seconds);
    RecordProperty("tnc_seconds", std::to_string(tnc_seconds));
    RecordProperty("program_seconds", std::to_string(program_seconds));
    // Generous: the losses fall differently on the two sessions, and a loaded
    // machine slows both.
    EXPECT_LE(program_seconds, 2 * tnc_seconds + 10)
        << "recovering lost frames took the program far longer than the TNCs' own link layers";
}

}  // namespace
}  // namespace vyr::test
