/*
 * Plays typed lines into board_process_command and compares the answers, the store in memory and
 * the data file. A session carries the state between lines: after S come the subject, the body
 * lines and /EX, and after K or KM comes the answer to a question, so the order of calls within a
 * session matters. Sessions in one test share the store, which lets one user's action show up for
 * another. Greeting, prompt and failing saves are checked on the same three messages.
 */
#include "board/interpreter.h"

#include <gtest/gtest.h>

#include <functional>

#include "board/board_json.h"
#include "text/utf8.h"
#include "board_fixture.h"

namespace vyr {
namespace {

using test::lines_match;
using test::make_message;
using test::read_file;

const std::string kHeader = "MSG#  ST SIZE   TO       FROM     DATE               SUBJECT";
// After the number comes the status: P is the message's own, N is added for a recipient who has
// not read it, and ! replaces the P of a pinned one. The size is that of the body, here 10 for
// "hello user". Other users see this row without the N, as in kRow3Read.
const std::string kRow3 = "3     PN 10     QQ0USR   QQ0AAA   03/01/25 10:00:00  to user";
const std::string kRow3Read = "3     P  10     QQ0USR   QQ0AAA   03/01/25 10:00:00  to user";
const std::string kRow3Pinned = "3     !N 10     QQ0USR   QQ0AAA   03/01/25 10:00:00  to user";
const std::string kRow5 = "5     P  7      ALL      QQ0SYS   03/02/25 10:00:00  bulletin";
const std::string kRow7 = "7     P  6      QQ0CCC   QQ0BBB   03/03/25 10:00:00  private";
const std::string kEnd = "end of messages";
const std::string kNone = "*** No messages ***";
const std::string kBad = "Not a valid command";
const std::string kCutNotice = "*** Message too long: cut to 65536 bytes.";
// A message is answered as one string with line feeds inside, not as one string per line, so it
// counts as a single entry in the expected lists.
const std::string kRead3 = "MSG#3 03/01/25 10:00:00 FROM QQ0AAA TO QQ0USR\nSUBJECT: to user\nhello user";
const std::string kRead5 = "MSG#5 03/02/25 10:00:00 FROM QQ0SYS TO ALL\nSUBJECT: bulletin\nfor all";
const std::string kRead7 = "MSG#7 03/03/25 10:00:00 FROM QQ0BBB TO QQ0CCC\nSUBJECT: private\nsecret";

// One typed line and its full answer; an empty list means that the board must say nothing, which
// differs from kBad.
struct Step {
    std::string input;
    std::vector<std::string> expected;
    bool hangup = false;
};

struct Conversation {
    const char* name;
    std::string callsign;
    std::vector<Step> steps;
    // Checks the file written by the conversation (empty: nothing to check).
    std::function<void(const BbsData&)> check_file = {};
};

class InterpreterTest : public test::BoardTest {
protected:
    // The base runs first, since the lines after it overwrite parts of what it sets up. QQ0USR may
    // read 3 and 5 but not 7, which gives the privacy checks something to hide.
    void SetUp() override {
        BoardTest::SetUp();
        config.privacy = true;
        store.messages = {
            make_message(3, "QQ0AAA", "QQ0USR", "03/01/25 10:00:00", "to user", "hello user"),
            make_message(5, "QQ0SYS", "ALL", "03/02/25 10:00:00", "bulletin", "for all"),
            make_message(7, "QQ0BBB", "QQ0CCC", "03/03/25 10:00:00", "private", "secret"),
        };
        // One above the highest number in the store, so the first message sent in a test becomes
        // 8.
        store.next_id = 8;
    }

    // Reads the file back instead of looking at the store, so a change made only in memory is
    // noticed. A missing or unreadable file is a test failure and yields an empty BbsData, as a
    // method that returns a value can't use ASSERT.
    BbsData saved() const {
        const auto data = board_data_from_text(read_file(store.data_file));
        EXPECT_TRUE(data.has_value()) << "data file missing or unreadable";
        return data.value_or(BbsData{});
    }

    // One session serves the whole conversation, so a step may answer the question of the step
    // before it. The file is read only after the last step.
    void walk(const Conversation& c) {
        SCOPED_TRACE(c.name);
        auto session = BoardSession::open(c.callsign);
        for (const auto& step : c.steps) {
            SCOPED_TRACE("input [" + step.input + "]");
            const auto reply = board_process_command(session, step.input, store, config);
            EXPECT_TRUE(lines_match(step.expected, reply.lines));
            EXPECT_EQ(reply.hangup, step.hangup);
        }
        if (c.check_file) c.check_file(saved());
    }
};

TEST_F(InterpreterTest, Conversations) {
    // Commands and callsigns are taken in either case, but the space before a callsign is
    // required, as "L <qq0aaa" shows. LL takes counts up to 18446744073709551615, the largest
    // 64-bit value; one more is refused, not wrapped. A message the user may not read is answered
    // just like a number that does not exist, with nothing. Only a lone y, in either case and with
    // spaces around it, confirms a deletion; "yes" and an empty line both mean no.
    const std::vector<Conversation> cases = {
        {"list with privacy shows own and public messages",
         "QQ0USR",
         {{"L", {kHeader, kRow5, kRow3, kEnd}},
          {"l < qq0aaa", {kHeader, kRow3, kEnd}},
          {"L > all", {kHeader, kRow5, kEnd}},
          {"L > QQ0CCC", {kNone, kEnd}},
          {"LM", {kHeader, kRow3, kEnd}},
          {"LL 1", {kHeader, kRow5, kEnd}},
          {"LL +1", {kHeader, kRow5, kEnd}},
          {"LL 0", {kNone, kEnd}},
          {"LL 18446744073709551615", {kHeader, kRow5, kRow3, kEnd}}}},
        {"bad arguments",
         "QQ0USR",
         {{"L <", {kBad}},
          {"L x", {kBad}},
          {"L x qq0aaa", {kBad}},
          {"L <qq0aaa", {kBad}},
          {"LL", {kBad}},
          {"LL -3", {kBad}},
          {"LL x", {kBad}},
          {"LL +", {kBad}},
          {"LL 18446744073709551616", {kBad}},
          {"R", {kBad}},
          {"K", {kBad}},
          {"BYE", {kBad}},
          {"XYZ 1 2 3", {kBad}},
          {"", {}},
          {"   \t ", {}}}},
        {"sysop lists everything", "QQ0SYS", {{"L", {kHeader, kRow7, kRow5, kRow3Read, kEnd}}, {"r 7", {kRead7}}}},
        {"guest reads only public messages",
         "GUEST",
         {{"L", {kHeader, kRow5, kEnd}}, {"R 5", {kRead5}}, {"R 3", {}}}},
        {"reading own message marks it read",
         "QQ0USR",
         {{"r 3", {kRead3}}, {"LM", {kNone, kEnd}}, {"L", {kHeader, kRow5, kRow3Read, kEnd}}},
         [](const BbsData& d) {
             ASSERT_EQ(d.messages.size(), 3u);
             EXPECT_TRUE(d.messages[0].read);
         }},
        {"read rights refused for others", "QQ0USR", {{"R 7", {}}, {"R 07", {}}, {"R 99", {}}, {"R 5", {kRead5}}}},
        {"read all mine",
         "QQ0USR",
         {{"RM", {kRead3}}, {"RM", {}}},
         [](const BbsData& d) { EXPECT_TRUE(d.messages[0].read); }},
        {"send private to all with empty subject and body",
         "QQ0USR",
         {{"s", {"SUBJECT: "}},
          {"  ", {"\nENTER MESSAGE 8--END WITH /EX"}},
          {"", {}},
          {"hello", {}},
          {"", {}},
          {"  world", {}},
          {" /ex ", {"MESSAGE SAVED to # 8"}},
          {"L > ALL", {kHeader, "8     P  14     ALL      QQ0USR   {date}  (No Subject)", kRow5, kEnd}}},
         [](const BbsData& d) {
             ASSERT_EQ(d.messages.size(), 4u);
             const auto& m = d.messages.back();
             EXPECT_EQ(m.id, 8u);
             EXPECT_EQ(m.st, "P");
             EXPECT_EQ(m.to, "ALL");
             EXPECT_EQ(m.from, "QQ0USR");
             EXPECT_EQ(m.subject, "(No Subject)");
             // The empty line typed before hello is dropped, while the one after it and the
             // leading spaces of the last line are kept. That makes 5 + 2 + 7 = 14 bytes, the size
             // in the listing above.
             EXPECT_EQ(m.body, "hello\n\n  world");
             EXPECT_EQ(d.next_id, 9u);
         }},
        {"send bulletin keeps typed case and cuts the subject",
         "QQ0USR",
         {{"sb cq", {"SUBJECT: "}},
          {std::string(60, 'x'), {"\nENTER MESSAGE 8--END WITH /EX"}},
          {"Line One", {}},
          {"/EX", {"MESSAGE SAVED to # 8"}}},
         [](const BbsData& d) {
             const auto& m = d.messages.back();
             EXPECT_EQ(m.st, "B");
             // The callsign typed as cq is stored in upper case, while the body keeps its case. Of
             // the 60 characters of the subject 50 remain.
             EXPECT_EQ(m.to, "CQ");
             EXPECT_EQ(m.subject, std::string(50, 'x'));
             EXPECT_EQ(m.body, "Line One");
         }},
        {"kill own message with confirmation",
         "QQ0USR",
         {{"k 3", {"Delete message 3? (y/N): "}}, {"y", {"MESSAGE DELETED"}}, {"L", {kHeader, kRow5, kEnd}}},
         [](const BbsData& d) {
             ASSERT_EQ(d.messages.size(), 2u);
             EXPECT_EQ(d.messages[0].id, 5u);
         }},
        {"kill refused at the question",
         "QQ0USR",
         {{"K 3", {"Delete message 3? (y/N): "}},
          {"yes", {}},
          {"L", {kHeader, kRow5, kRow3, kEnd}},
          {"K 3", {"Delete message 3? (y/N): "}},
          {"", {}}}},
        {"kill of another's message gives nothing", "QQ0USR", {{"K 7", {}}, {"K 99", {}}, {"K 07", {}}}},
        {"sysop kills any message",
         "QQ0SYS",
         {{"K 7", {"Delete message 7? (y/N): "}}, {" Y ", {"MESSAGE DELETED"}}},
         [](const BbsData& d) { EXPECT_EQ(d.messages.size(), 2u); }},
        {"pin is for sysops only", "QQ0USR", {{"P 3", {kBad}}, {"P", {kBad}}, {"L", {kHeader, kRow5, kRow3, kEnd}}}},
        {"sysop toggles pin",
         "QQ0SYS",
         {{"P 3", {"Toggled Pin."}},
          {"L", {kHeader, "3     !  10     QQ0USR   QQ0AAA   03/01/25 10:00:00  to user", kRow7, kRow5, kEnd}},
          {"P 3", {"Toggled Pin."}},
          {"L", {kHeader, kRow7, kRow5, kRow3Read, kEnd}},
          {"P 99", {}},
          {"P", {kBad}}},
         [](const BbsData& d) { EXPECT_FALSE(d.messages[0].pinned); }},
        {"bye hangs up", "QQ0USR", {{"b", {}, true}, {"B now", {}, true}}},
    };
    for (const auto& c : cases) {
        // Cases change the store, so each one starts from the three messages again. Removing the
        // file keeps a case from passing on what an earlier one saved.
        SetUp();
        std::filesystem::remove(store.data_file);
        walk(c);
    }
}

TEST_F(InterpreterTest, PinnedMessageShowsUnreadMarkToItsRecipient) {
    // The recipient sees !N, where the sysop in the conversations above sees only the !. The pin
    // also lifts message 3 over the newer 5.
    store.messages[0].pinned = true;
    auto user = BoardSession::open("QQ0USR");
    EXPECT_TRUE(lines_match({kHeader, kRow3Pinned, kRow5, kEnd},
                            board_process_command(user, "L", store, config).lines));
}

TEST_F(InterpreterTest, HelpHasSysopSectionOnlyForSysops) {
    auto user = BoardSession::open("QQ0USR");
    auto sysop = BoardSession::open("QQ0SYS");
    const auto user_help = board_process_command(user, "h", store, config).lines;
    const auto sysop_help = board_process_command(sysop, "HELP", store, config).lines;
    ASSERT_EQ(user_help.size(), 14u);
    ASSERT_EQ(sysop_help.size(), 17u);
    EXPECT_EQ(user_help[0], "--- QQ0BBS-1 Vyr Packet Message Board Help ---");
    EXPECT_EQ(user_help[13], "SB call       SEND BULLETIN");
    // The sysop's help is the user's 14 lines with three more behind them, so a change to the
    // shared part must show in both.
    EXPECT_EQ(std::vector(sysop_help.begin(), sysop_help.begin() + 14), user_help);
    EXPECT_EQ(sysop_help[14], "");
    EXPECT_EQ(sysop_help[15], "SYSOP COMMANDS:");
    EXPECT_EQ(sysop_help[16], "P n           PIN MESSAGE n (Forces to top of list with '!')");
}

TEST_F(InterpreterTest, HeardListMostRecentFirst) {
    // The order follows the date as text, month first, so 12/31/24 comes before 03/05/25.
    // Callsigns are padded to ten characters but not cut: the eleven of QQ0LONGCALL push the date
    // one place to the right.
    store.heard = {{"QQ0AAA", "03/01/25 10:00:00"}, {"QQ0LONGCALL", "03/05/25 09:00:00"},
                   {"QQ0BBB", "12/31/24 23:00:00"}};
    auto user = BoardSession::open("QQ0USR");
    EXPECT_TRUE(lines_match({"QQ0BBB     12/31/24 23:00:00", "QQ0LONGCALL 03/05/25 09:00:00",
                             "QQ0AAA     03/01/25 10:00:00"},
                            board_process_command(user, "J", store, config).lines));
    store.heard.clear();
    EXPECT_TRUE(board_process_command(user, "j", store, config).lines.empty());
}

TEST_F(InterpreterTest, KillReadRemovesOnlyReadMessagesAddressedToUser) {
    // Message 3 alone meets both conditions. Number 8 is read but was sent by the user, and 9 is
    // addressed to the user but unread, so both must survive.
    store.messages[0].read = true;                                              // #3 to user, read
    store.messages.push_back(make_message(8, "QQ0USR", "QQ0AAA", "03/04/25 10:00:00"));  // sent by user
    store.messages.back().read = true;
    store.messages.push_back(make_message(9, "QQ0AAA", "QQ0USR", "03/04/25 11:00:00"));  // to user, unread
    auto user = BoardSession::open("QQ0USR");
    EXPECT_TRUE(lines_match({"Delete ALL your read messages? (y/N): "},
                            board_process_command(user, "km", store, config).lines));
    EXPECT_TRUE(lines_match({"Read messages killed."}, board_process_command(user, "y", store, config).lines));
    std::vector<std::uint32_t> ids;
    for (const auto& m : saved().messages) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{5, 7, 8, 9}));

    EXPECT_TRUE(lines_match({"Delete ALL your read messages? (y/N): "},
                            board_process_command(user, "KM", store, config).lines));
    EXPECT_TRUE(board_process_command(user, "n", store, config).lines.empty());
    // The refusal has to close the question, or the next command would be taken as its answer.
    EXPECT_TRUE(user.is_idle());
}

TEST_F(InterpreterTest, KillConfirmationRemovesOnlyCopiesTheUserMayDelete) {
    // Two messages share number 9, and the user has sent only the first. The deletion must check
    // the right for each copy, not just the number: of five messages four remain, the other user's
    // copy among them.
    store.messages.push_back(make_message(9, "QQ0USR", "QQ0AAA", "03/04/25 10:00:00", "mine"));
    store.messages.push_back(make_message(9, "QQ0OTH", "QQ0ZZZ", "03/04/25 11:00:00", "theirs"));
    auto user = BoardSession::open("QQ0USR");
    EXPECT_TRUE(lines_match({"Delete message 9? (y/N): "}, board_process_command(user, "K 9", store, config).lines));
    EXPECT_TRUE(lines_match({"MESSAGE DELETED"}, board_process_command(user, "y", store, config).lines));
    ASSERT_EQ(store.messages.size(), 4u);
    EXPECT_EQ(store.messages.back().subject, "theirs");
}

TEST_F(InterpreterTest, PathIsStoredAndShown) {
    // The digipeaters are given when the session opens and stored with what is sent in it. A
    // message with a path shows a PATH line and an empty line before the body; kRead3 and the
    // others without a path have neither.
    auto user = BoardSession::open("QQ0USR", {"QQ0DIG-1", "QQ0DIG-2"});
    board_process_command(user, "S QQ0AAA", store, config);
    board_process_command(user, "via digis", store, config);
    board_process_command(user, "text", store, config);
    board_process_command(user, "/EX", store, config);
    auto reader = BoardSession::open("QQ0AAA");
    EXPECT_TRUE(lines_match({"MSG#8 {date} FROM QQ0USR TO QQ0AAA\nSUBJECT: via digis\nPATH: QQ0DIG-1 QQ0DIG-2\n\ntext"},
                            board_process_command(reader, "R 8", store, config).lines));
    EXPECT_EQ(saved().messages.back().path, (std::vector<std::string>{"QQ0DIG-1", "QQ0DIG-2"}));
}

TEST_F(InterpreterTest, ReservedNumberIsUsedUpAndWraps) {
    store.next_id = 4294967295u;
    auto user = BoardSession::open("QQ0USR");
    board_process_command(user, "S", store, config);
    EXPECT_TRUE(lines_match({"\nENTER MESSAGE 4294967295--END WITH /EX"},
                            board_process_command(user, "subject", store, config).lines));
    // The number is taken when the subject is entered, not when the message is saved. The largest
    // 32-bit value is followed by 0, and the second user gets that although the first message is
    // still being written.
    EXPECT_EQ(store.next_id, 0u);
    auto other = BoardSession::open("QQ0AAA");
    board_process_command(other, "S", store, config);
    EXPECT_TRUE(lines_match({"\nENTER MESSAGE 0--END WITH /EX"}, board_process_command(other, "x", store, config).lines));
}

TEST_F(InterpreterTest, FailedSavesAnswerOrLogAsTheCommandDoes) {
    // A false result means success here. This first save puts the store on disk, so that on_disk
    // matches both the file and the memory before the failures begin.
    ASSERT_FALSE(save_board_data(store));
    const auto on_disk = store.messages;
    // A directory under the temporary file's name makes each later save fail without touching the
    // data file itself.
    std::filesystem::create_directory(board_temp_path(store.data_file));  // no temporary file can be written
    auto sysop = BoardSession::open("QQ0SYS");
    board_process_command(sysop, "S", store, config);
    board_process_command(sysop, "s", store, config);
    EXPECT_TRUE(lines_match({"*** SAVE FAILED (see Log viewer)"},
                            board_process_command(sysop, "/ex", store, config).lines));
    EXPECT_EQ(store.messages, on_disk) << "the message answered as failed is not kept";
    EXPECT_EQ(store.next_id, 9u) << "its number is not handed out again";
    EXPECT_TRUE(lines_match({"*** SAVE FAILED (see Log viewer)"},
                            board_process_command(sysop, "P 5", store, config).lines));
    EXPECT_EQ(store.messages, on_disk) << "a pin answered as failed is not kept";
    auto user = BoardSession::open("QQ0USR");
    // Failing to store the read mark must not keep the user from the text, so the message is shown
    // as usual and the failure appears only in the log.
    EXPECT_TRUE(lines_match({kRead3}, board_process_command(user, "R 3", store, config).lines));

    const auto log = raw_log();
    for (const char* what : {"data", "pin", "read-mark"})
        EXPECT_NE(log.find(std::string("Message board: ") + what + " save failed: "), std::string::npos)
            << what << "\n" << log;
}

TEST_F(InterpreterTest, GreetingCountsAllMessages) {
    EXPECT_TRUE(lines_match({"*** Welcome QQ0USR to the QQ0BBS-1 Vyr Packet Message Board ***",
                             "THERE ARE 3 MESSAGES NUMBERED 3-7"},
                            board_greeting("QQ0USR", store.messages, config)));
    // The store is now in the order 3, 7, 5. Taking the last entry for the highest number would
    // give 3-5.
    std::swap(store.messages[1], store.messages[2]);
    EXPECT_EQ(board_greeting("QQ0USR", store.messages, config)[1], "THERE ARE 3 MESSAGES NUMBERED 3-7");
    EXPECT_EQ(board_greeting("QQ0USR", {}, config)[1], "THERE ARE 0 MESSAGES");
}

TEST_F(InterpreterTest, PromptOffersPinToSysops) {
    EXPECT_EQ(board_prompt("QQ0SYS", config.sysops), "ENTER COMMAND:  B,J,K,L,R,S,P, or Help >");
    // Sysop names are compared byte for byte, so the same callsign in lower case gets the ordinary
    // prompt.
    EXPECT_EQ(board_prompt("qq0sys", config.sysops), "ENTER COMMAND:  B,J,K,L,R,S, or Help >");
    EXPECT_EQ(board_prompt("QQ0USR", config.sysops), "ENTER COMMAND:  B,J,K,L,R,S, or Help >");
}

// A body is kept to 64 KiB: what passes the bound is dropped, from the line
// that passed it on, and the user reads so before the save's answer, whether
// the save is made at once (console) or after the reply (a link).
TEST_F(InterpreterTest, BodyPastItsBoundIsCutAndTheUserToldSo) {
    const std::string block(4000, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool cut;
    };
    // With the line feeds between them, 16 lines make 16 * 4,000 + 15 = 64,015 bytes, under the
    // bound of 65,536. A 17th line needs 4,001 more and passes it, so only its first 1,520 bytes
    // are kept.
    std::vector<std::string> fits(16, block);
    std::vector<std::string> megabyte(262, block);
    std::vector<std::string> short_after(17, block);
    short_after.push_back("end");  // would still fit after the dropped line
    const Case cases[] = {
        {"16 lines of 4,000 bytes fit", fits, false},
        {"1 MB line by line", megabyte, true},
        {"a short line after the cut", short_after, true},
    };
    for (const auto& c : cases) {
        for (const auto mode : {BoardSaveMode::Now, BoardSaveMode::Deferred}) {
            SCOPED_TRACE(std::string(c.name) + (mode == BoardSaveMode::Now ? ", saved at once" : ", deferred"));
            // The store is not reset between runs and its messages pile up, so the expected number
            // is read from next_id after the save.
            auto user = BoardSession::open("QQ0USR");
            board_process_command(user, "S QQ0AAA", store, config, mode);
            board_process_command(user, "big", store, config, mode);
            for (const auto& line : c.lines) board_process_command(user, line, store, config, mode);
            const auto reply = board_process_command(user, "/EX", store, config, mode);
            const auto id = std::to_string(store.next_id - 1);
            // With a deferred save the answer about it comes in ack, apart from the lines. Adding
            // it at the end lets both modes be held against the same expectation, with the cut
            // notice first.
            std::vector<std::string> answer = reply.lines;
            if (reply.ack) answer.push_back(reply.ack->text);
            EXPECT_EQ(mode == BoardSaveMode::Deferred, reply.ack.has_value());
            if (c.cut)
                EXPECT_TRUE(lines_match({kCutNotice, "MESSAGE SAVED to # " + id}, answer));
            else
                EXPECT_TRUE(lines_match({"MESSAGE SAVED to # " + id}, answer));
            std::string sent;
            for (const auto& line : c.lines) sent += (sent.empty() ? "" : "\n") + line;
            const auto& body = store.messages.back().body;
            EXPECT_EQ(body.size(), c.cut ? 65536u : sent.size());
            EXPECT_EQ(sent.compare(0, body.size(), body), 0) << "the stored body is the message's beginning";
        }
    }
}

TEST_F(InterpreterTest, HostileLinesNeitherCrashNorBreakSaves) {
    auto user = BoardSession::open("QQ0USR");
    // The length is given because the text contains a zero byte; without it the string would end
    // after the first two bytes.
    const std::string binary = std::string("\xff\xfe\x00\x80 bad \xc3", 11);
    EXPECT_TRUE(lines_match({kBad}, board_process_command(user, binary, store, config).lines));
    board_process_command(user, "S " + binary, store, config);
    board_process_command(user, binary, store, config);
    // This line alone passes the bound, so the 100 lines after it add nothing, and the user is
    // still told only once.
    board_process_command(user, std::string(1 << 20, 'x'), store, config);  // 1 MB body line
    for (int i = 0; i < 100; ++i) board_process_command(user, std::string(4096, 'y'), store, config);
    EXPECT_TRUE(lines_match({kCutNotice, "MESSAGE SAVED to # 8"},
                            board_process_command(user, "/EX", store, config).lines));
    // Read from the file, so this also shows that the odd bytes did not make the saved data
    // unreadable.
    const auto m = saved().messages.back();
    EXPECT_LE(m.body.size(), 64u * 1024) << "a body is bounded";
    EXPECT_FALSE(m.subject.empty());
    EXPECT_TRUE(is_valid_utf8(m.subject) && is_valid_utf8(m.to));
}

}  // namespace
}  // namespace vyr
