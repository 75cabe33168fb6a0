/*
 * Feeds raw text to board_feed_text and checks how it is split into lines, answered and limited,
 * then checks how pack_reply_lines forms payloads from answer lines. Text without a line end stays
 * in a BoardInput until a later call completes it, while the BoardSession remembers an open
 * question or a message being written. Calls therefore build on one another, and a fresh start
 * needs both reset. The prompt comes only when no complete line is waiting and no question is
 * open.
 */
#include "board/feed.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "board_fixture.h"
#include "text/utf8.h"

namespace vyr {
namespace {

using test::lines_match;
using test::make_message;

const std::string kPrompt = "ENTER COMMAND:  B,J,K,L,R,S, or Help >";
const std::string kSysopPrompt = "ENTER COMMAND:  B,J,K,L,R,S,P, or Help >";
const std::vector<std::string> kEmptyListing = {"*** No messages ***", "end of messages"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class FeedTest : public test::BoardTest {
protected:
    // Passes the same input and session each time, so two calls act like two frames of one
    // connection. Save mode and reply budget stay at their defaults.
    BoardReply feed(std::string_view text) { return board_feed_text(input, &session, store, config, text); }

    BoardInput input;
    BoardSession session = BoardSession::open("QQ0USR");
};

TEST_F(FeedTest, LinesAcrossFrames) {
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        // The loop below indexes this with the frame's number, so a frame without an answer still
        // needs an empty entry.
        std::vector<std::vector<std::string>> replies;  // one per frame
    };
    // A CR ends its line at once, and an LF right after it is swallowed even if it comes in the
    // next frame: "\nsubject\r" after "S\r" is the one line "subject", and the lone "\n" gives an
    // empty reply. With no CR before it an LF counts by itself, so in "S\n\nbody\n/ex\n" the
    // second LF ends an empty subject.
    const std::vector<Case> cases = {
        {"line completed by a later frame",
         {"L", "\r"},
         {{kPrompt}, concat({kEmptyListing, {kPrompt}})}},
        {"two commands in one frame get one prompt",
         {"LL 0\rL\r"},
         {concat({kEmptyListing, kEmptyListing, {kPrompt}})}},
        {"LF alone ends a line", {"L\nL\n"}, {concat({kEmptyListing, kEmptyListing, {kPrompt}})}},
        {"CR LF is one line end", {"L\r\n"}, {concat({kEmptyListing, {kPrompt}})}},
        {"CR LF split across frames is one line end",
         {"S\r", "\nsubject\r", "\n", "body\r\n/ex\r"},
         {{"SUBJECT: "}, {"\nENTER MESSAGE 1--END WITH /EX"}, {}, {"MESSAGE SAVED to # 1", kPrompt}}},
        {"LF LF is two line ends", {"S\n\nbody\n/ex\n"}, {{"SUBJECT: ", "\nENTER MESSAGE 1--END WITH /EX",
                                                           "MESSAGE SAVED to # 1", kPrompt}}},
        {"CR CR is two line ends", {"L\r\rL\r"}, {concat({kEmptyListing, kEmptyListing, {kPrompt}})}},
        {"no prompt while a question is open", {"KM\r", "n\r"}, {{"Delete ALL your read messages? (y/N): "}, {kPrompt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases save a message and both expect number 1, so the store must start over too.
        SetUp();
        input = {};
        session = BoardSession::open("QQ0USR");
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            const auto reply = feed(c.frames[i]);
            EXPECT_TRUE(lines_match(c.replies[i], reply.lines)) << "frame " << i;
            EXPECT_FALSE(reply.hangup);
        }
        EXPECT_TRUE(input.text.empty());
    }
}

// Both LFs here open the frame after their CR. Taken as a second line end, the first would add an
// empty line and the body would be "a\n\nb".
TEST_F(FeedTest, BodyLinesSplitByCrLfAcrossFramesKeepNoPhantomEmptyLines) {
    feed("S\r");
    feed("subj\r");
    feed("a\r");
    feed("\nb\r");
    feed("\n/EX\r");
    ASSERT_EQ(store.messages.size(), 1u);
    EXPECT_EQ(store.messages[0].body, "a\nb");
}

TEST_F(FeedTest, HangupLeavesTheRestUnprocessed) {
    const auto reply = feed("B\rL\r");
    EXPECT_TRUE(reply.hangup);
    EXPECT_TRUE(reply.lines.empty());
    EXPECT_EQ(input.text, "L\r");
}

// Each answer that spends the budget holds back the lines after it, which
// the next call answers; the prompt comes only once none is left.
TEST_F(FeedTest, SpentReplyBudgetLeavesTheNextLinesWaiting) {
    const auto run = [&](std::string_view text) {
        return board_feed_text(input, &session, store, config, text, BoardSaveMode::Deferred, 1);
    };
    // The first run answers one L and leaves "L\rL". The CR of the second completes the last L,
    // but that run only reaches the one before it. The third brings no text and is still needed to
    // answer the last L and add the prompt.
    auto reply = run("L\rL\rL");  // the last line not yet ended
    EXPECT_TRUE(lines_match(kEmptyListing, reply.lines));
    EXPECT_TRUE(reply.more);
    EXPECT_EQ(input.text, "L\rL");
    reply = run("\r");
    EXPECT_TRUE(lines_match(kEmptyListing, reply.lines));
    EXPECT_TRUE(reply.more);
    reply = run("");
    EXPECT_TRUE(lines_match(concat({kEmptyListing, {kPrompt}}), reply.lines));
    EXPECT_FALSE(reply.more);
    EXPECT_TRUE(input.text.empty());
    // An answer within the budget goes on with the next line.
    reply = board_feed_text(input, &session, store, config, "L\rL\r", BoardSaveMode::Deferred, 1000);
    EXPECT_TRUE(lines_match(concat({kEmptyListing, kEmptyListing, {kPrompt}}), reply.lines));
    EXPECT_FALSE(reply.more);
}

TEST_F(FeedTest, SysopGetsSysopPrompt) {
    session = BoardSession::open("QQ0SYS");
    EXPECT_TRUE(lines_match({kSysopPrompt}, feed("").lines));
}

TEST_F(FeedTest, NoBoardSessionStoresAndAnswersNothing) {
    const auto reply = board_feed_text(input, nullptr, store, config, "L\r");
    EXPECT_TRUE(reply.lines.empty());
    EXPECT_TRUE(input.text.empty());
}

TEST_F(FeedTest, InputIsCappedAtWholeCharacters) {
    EXPECT_TRUE(lines_match({kPrompt}, feed(std::string(9000, 'x')).lines));
    EXPECT_EQ(input.text.size(), kBoardInputLimit);

    input = {};
    // 4,097 two-byte characters: the cut position falls inside one.
    std::string wide;
    for (int i = 0; i < 4097; ++i) wide += "\xc3\xa4";
    feed(wide);
    EXPECT_EQ(input.text.size(), kBoardInputLimit);
    // The buffer is full of two-byte characters, so this byte puts it one over the limit. Giving
    // up a whole character leaves limit + 1 - 2; giving up a single byte would leave half a
    // character.
    feed("x");
    EXPECT_EQ(input.text.size(), kBoardInputLimit - 1);
    EXPECT_TRUE(is_valid_utf8(input.text));

    // Only the line not yet ended is cut: complete lines waiting for their
    // turn (here behind a spent reply budget) stay whole.
    input = {};
    const std::string waiting = "L\r" + std::string(9000, 'w') + "\r";
    // The first L spends the budget, so the second L and the ended run of w wait uncut. The input
    // as a whole may thus be longer than kBoardInputLimit.
    const auto reply = board_feed_text(input, &session, store, config, "L\r" + waiting + std::string(9000, 'x'),
                                       BoardSaveMode::Deferred, 1);
    EXPECT_TRUE(reply.more);
    EXPECT_EQ(input.text, waiting + std::string(kBoardInputLimit, 'x'));
}

TEST_F(FeedTest, HostileInputStaysBounded) {
    // A megabyte without a line end, then binary bytes, then thousands of commands.
    feed(std::string(1 << 20, 'A'));
    EXPECT_LE(input.text.size(), kBoardInputLimit);
    std::string binary;
    // As 37 is odd, 256 steps yield each byte value once, CR and LF included, so the bytes also
    // form lines that get answers.
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 37 % 256);
    const auto reply = feed(binary);
    EXPECT_LE(input.text.size(), kBoardInputLimit);
    for (const auto& line : reply.lines) EXPECT_TRUE(is_valid_utf8(line));

    // Thousands of commands at once are all answered, none dropped: how
    // much a user may send at once is the link's to hold back.
    store.messages.push_back(make_message(1, "QQ0AAA", "ALL", "03/01/25 10:00:00"));
    std::string commands;
    for (int i = 0; i < 5000; ++i) commands += "R 1\rL\rXX\r";
    input = {};
    const auto many = feed(commands);
    EXPECT_TRUE(input.text.empty());
    EXPECT_EQ(many.lines.back(), kPrompt);
    EXPECT_EQ(std::count(many.lines.begin(), many.lines.end(), "Not a valid command"), 5000);
    EXPECT_EQ(std::count(many.lines.begin(), many.lines.end(), "end of messages"), 5000);
}

TEST(PackReplyLines, Cases) {
    const std::string two_byte = "\xc3\xa4";
    std::string wide_line;
    for (int i = 0; i < 130; ++i) wide_line += two_byte;  // 260 bytes
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::size_t max;
        std::vector<std::string> expected;
    };
    // The CR LF of a join counts towards the limit: 248 + 2 + 1 is 251 and starts a new payload,
    // 245 + 2 + 1 is 248 and fits. The rest of a cut line is not joined with the next line, so b
    // stands apart from the 50 x.
    const std::vector<Case> cases = {
        {"lines joined with CR LF", {"A", "B"}, 250, {"A\r\nB"}},
        {"join would pass the limit", {std::string(248, 'a'), "b"}, 250, {std::string(248, 'a'), "b"}},
        {"join just fits", {std::string(245, 'a'), "b"}, 250, {std::string(245, 'a') + "\r\nb"}},
        {"long line cut, no trailing empty payload",
         {std::string(600, 'x')},
         250,
         {std::string(250, 'x'), std::string(250, 'x'), std::string(100, 'x')}},
        {"long line between others",
         {"a", std::string(300, 'x'), "b"},
         250,
         {"a", std::string(250, 'x'), std::string(50, 'x'), "b"}},
        {"empty line then text", {"", "X"}, 250, {"X"}},
        {"text then empty line", {"X", ""}, 250, {"X\r\n"}},
        {"single empty line", {""}, 250, {""}},
        {"no lines", {}, 250, {}},
        {"two-byte characters cut between characters",
         {wide_line},
         251,
         {wide_line.substr(0, 250), wide_line.substr(250)}},
        {"odd limit", {wide_line}, 255, {wide_line.substr(0, 254), wide_line.substr(254)}},
        {"character longer than the limit stands alone", {"\xe2\x82\xac" "a"}, 2, {"\xe2\x82\xac", "a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pack_reply_lines(c.lines, c.max), c.expected) << c.name;
        for (const auto& p : pack_reply_lines(c.lines, c.max))
            EXPECT_TRUE(is_valid_utf8(p)) << c.name;
    }
}

}  // namespace
}  // namespace vyr
