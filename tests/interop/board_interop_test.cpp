// A station on the far side of the air uses the program's message board:
// it connects to the board's callsign through its own TNC, reads the help,
// sends a message, lists it and says bye. The program runs the board over a
// KISS link (its own link layer) and as an AGWPE client (the TNC's).
#include <gtest/gtest.h>

#include "interop/interop_fixture.h"

namespace vyr::test {
namespace {

class BoardInteropTest : public InteropTest {
protected:
    void SetUp() override {
        InteropTest::SetUp();
        if (HasFatalFailure()) return;
        auto settings = station_settings();
        settings["messageBoardEnabled"] = true;
        settings["messageBoardCallsign"] = "QQ0BBS";
        settings["messageBoardSsid"] = 1;
        save_settings(settings);
    }

    void use_the_board() {
        auto station = station_on_b("QQ0CCC");
        ASSERT_TRUE(station->send('C', "QQ0CCC", "QQ0BBS-1"));
        ASSERT_TRUE(station->wait_for([](const FakeAgwFrame& f) { return f.kind == 'C' && f.from == "QQ0BBS-1"; }))
            << "expected the board QQ0BBS-1 to accept the connection from QQ0CCC:\n" << station->describe();
        const std::string prompt = "ENTER COMMAND:  B,J,K,L,R,S, or Help >";
        ASSERT_TRUE(station->wait_text("QQ0BBS-1", prompt))
            << "expected greeting and prompt; B received \"" << AirFrame::printable(station->text_from("QQ0BBS-1"))
            << "\"";
        EXPECT_NE(station->text_from("QQ0BBS-1").find("*** Welcome QQ0CCC to the QQ0BBS-1 Vyr Packet Message Board ***"),
                  std::string::npos);

        struct Step {
            std::string line;
            std::vector<std::string> answer;  // texts the board's reply holds, in order
        };
        const Step dialogue[] = {
            {"h", {"--- QQ0BBS-1 Vyr Packet Message Board Help ---", "SB call       SEND BULLETIN", prompt}},
            {"S qq0aaa", {"SUBJECT: "}},
            {"Over the air", {"ENTER MESSAGE 1--END WITH /EX"}},
            {"Hello from B.", {}},
            {"/EX", {"MESSAGE SAVED to # 1", prompt}},
            {"L", {"QQ0AAA", "QQ0CCC", "Over the air", "end of messages", prompt}},
        };
        for (const auto& step : dialogue) {
            std::size_t from = station->text_from("QQ0BBS-1").size();
            ASSERT_TRUE(station->send('D', "QQ0CCC", "QQ0BBS-1", step.line + "\r"));
            for (const auto& text : step.answer) {
                ASSERT_TRUE(station->wait_text("QQ0BBS-1", text, from))
                    << "after \"" << step.line << "\" expected \"" << text << "\"; B received \""
                    << AirFrame::printable(station->text_from("QQ0BBS-1").substr(from)) << "\"";
                from = station->text_from("QQ0BBS-1").find(text, from) + text.size();
            }
        }
        ASSERT_TRUE(station->send('D', "QQ0CCC", "QQ0BBS-1", "B\r"));
        EXPECT_TRUE(station->wait_for([](const FakeAgwFrame& f) { return f.kind == 'd' && f.from == "QQ0BBS-1"; }))
            << "expected the board to disconnect after B:\n" << station->describe();

        // The message is stored as sent, and the board user raised no session event.
        run_ok("pbbs_admin_open");
        auto read = run_ok("pbbs_admin_send", {{"line", "R 1"}});
        ASSERT_FALSE(read["lines"].empty()) << read.dump();
        const std::string message = read["lines"][0];
        EXPECT_NE(message.find("FROM QQ0CCC TO QQ0AAA\nSUBJECT: Over the air\n"), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with("Hello from B.")) << message;
        for (const auto& name : events().names()) EXPECT_FALSE(name.starts_with("session-")) << name;
    }
};

TEST_F(BoardInteropTest, StationOnTheAirUsesTheBoardOverKiss) {
    connect_kiss();
    use_the_board();
}

TEST_F(BoardInteropTest, StationOnTheAirUsesTheBoardOverAgwpe) {
    connect_agw();
    ASSERT_TRUE(events().wait("system-message",
                              [](const json& p) { return p.value("text", "") == "AGW registered: QQ0BBS-1"; }))
        << "TNC A did not accept the board's registration";
    use_the_board();
}

}  // namespace
}  // namespace vyr::test
