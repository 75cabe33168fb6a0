// A station on the far side of the air asks the program's board for a
// listing that takes about forty seconds to send and types a message right
// after it, through a TNC that takes a peer busy for more than about ten
// seconds for a dead link. The program runs the board over a KISS link (its
// own link layer): it must take the message while the listing goes out
// rather than hold the caller back for as long as the listing takes.
#include <gtest/gtest.h>

#include <fstream>

#include "interop/interop_fixture.h"

namespace vyr::test {
namespace {

constexpr int kMessages = 1150;  // a listing of about 67 KB, four rows to a frame
constexpr int kBodyLines = 30;
constexpr auto kListingLimit = std::chrono::seconds(90);  // spent only when the listing stalls

class BusyBoardInteropTest : public InteropTest {
protected:
    // At 19,200 baud the program's frames of a board answer follow each
    // other six or seven times a second. TNC B polls a busy peer every three
    // seconds or so (its own sending pauses its T1) and gives the link up
    // after its second unanswered poll, about ten seconds after the peer
    // went busy. Short TXDELAY and TXTAIL keep both TNCs' sending short.
    ChannelOptions channel() const override {
        return {0, 1, "TXDELAY 1\nTXTAIL 1\nFRACK 2\nRETRY 2\n", 19200, 96000};
    }

    void SetUp() override {
        InteropTest::SetUp();
        if (HasFatalFailure()) return;
        auto settings = station_settings();
        settings["kissTxdelay"] = 1;
        settings["messageBoardMaxPacketSize"] = 256;
        settings["messageBoardEnabled"] = true;
        settings["messageBoardCallsign"] = "QQ0BBS";
        settings["messageBoardSsid"] = 1;
        save_settings(settings);
        json messages = json::array();
        for (int id = 1; id <= kMessages; ++id)
            messages.push_back({{"id", id}, {"st", "P"}, {"to", "ALL"}, {"from", "QQ0AAA"},
                                {"date", "03/01/25 10:00:00"}, {"subject", "m" + std::to_string(id)},
                                {"body", "body of " + std::to_string(id)}, {"read", false}, {"pinned", false},
                                {"path", json::array()}});
        std::ofstream(data_dir() / "pbbs_data.json") << json{{"messages", messages}, {"next_id", kMessages + 1}}.dump();
    }

    static std::string body_line(int i) { return "line " + std::to_string(i) + " of the message typed meanwhile"; }
};

TEST_F(BusyBoardInteropTest, MessageTypedWhileALongListingGoesOutIsTakenAndTheLinkKept) {
    connect_kiss();
    auto station = station_on_b("QQ0CCC");
    ASSERT_TRUE(station->send('C', "QQ0CCC", "QQ0BBS-1"));
    ASSERT_TRUE(station->wait_for([](const FakeAgwFrame& f) { return f.kind == 'C' && f.from == "QQ0BBS-1"; }))
        << "expected the board to accept QQ0CCC:\n" << station->describe();
    const std::string prompt = "ENTER COMMAND:  B,J,K,L,R,S, or Help >";
    ASSERT_TRUE(station->wait_text("QQ0BBS-1", prompt));
    const auto listing_from = station->text_from("QQ0BBS-1").size();
    const auto began = std::chrono::steady_clock::now();

    ASSERT_TRUE(station->send('D', "QQ0CCC", "QQ0BBS-1", "L\r"));
    for (const std::string& line : {std::string("S QQ0DDD"), std::string("Typed meanwhile")})
        ASSERT_TRUE(station->send('D', "QQ0CCC", "QQ0BBS-1", line + "\r"));
    for (int i = 1; i <= kBodyLines; ++i) ASSERT_TRUE(station->send('D', "QQ0CCC", "QQ0BBS-1", body_line(i) + "\r"));
    ASSERT_TRUE(station->send('D', "QQ0CCC", "QQ0BBS-1", "/EX\r"));

    // The board's answer to the message, or TNC B telling its client that it
    // gave the link up, whichever comes first.
    const std::string saved = "MESSAGE SAVED to # " + std::to_string(kMessages + 1);
    const auto outcome = station->wait_for(
        [&](const FakeAgwFrame& f) {
            return f.kind == 'd' || (f.kind == 'D' && f.from == "QQ0BBS-1" && f.text().find(saved) != std::string::npos);
        },
        kListingLimit);
    ASSERT_TRUE(outcome) << "no answer to the message; B received "
                         << station->text_from("QQ0BBS-1").size() - listing_from << " bytes after the prompt";
    ASSERT_EQ(outcome->kind, 'D') << "TNC B gave the link up after "
                                  << station->text_from("QQ0BBS-1").size() - listing_from << " bytes of the listing";
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("listing of %d messages and the message's answers: %.1f s\n", kMessages, seconds);
    EXPECT_FALSE(station->wait_for([](const FakeAgwFrame& f) { return f.kind == 'd'; }, std::chrono::milliseconds(1)))
        << "the link was dropped";

    // The whole listing, newest first, then the message's dialogue.
    const std::string text = station->text_from("QQ0BBS-1").substr(listing_from);
    std::size_t at = 0;
    for (int id = kMessages; id >= 1; --id) {
        at = text.find("  m" + std::to_string(id) + "\r", at);
        ASSERT_NE(at, std::string::npos) << "listing row of message " << id << " missing or out of order";
    }
    const auto listed = text.find("end of messages", at);
    ASSERT_NE(listed, std::string::npos);
    EXPECT_LT(listed, text.find("SUBJECT: ", listed));

    run_ok("pbbs_admin_open");
    const auto read = run_ok("pbbs_admin_send", {{"line", "R " + std::to_string(kMessages + 1)}});
    ASSERT_FALSE(read["lines"].empty()) << read.dump();
    const std::string message = read["lines"][0];
    std::string body;
    for (int i = 1; i <= kBodyLines; ++i) body += (i > 1 ? "\n" : "") + body_line(i);
    EXPECT_NE(message.find("FROM QQ0CCC TO QQ0DDD\nSUBJECT: Typed meanwhile\n"), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(body)) << message;
}

}  // namespace
}  // namespace vyr::test
