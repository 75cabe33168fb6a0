// A board user on a KISS link who sends more than the board can take at
// once. What it sends while an answer goes out is taken and held, and
// answered in order once the answer has gone; only past the held input's
// bound is it held back the AX.25 way (RNR, then RR when the board has
// caught up), so everything it acknowledged is answered, in order, exactly
// once, and nothing it sent has to be dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_fixture.h"
#include "board/shared_store.h"
#include "integration/board_caller.h"
#include "listeners/board_user.h"

namespace vyr::test {
namespace {

using BoardFlow = BoardStationTest;

// A listing longer than the send queue's bound, and then, before the user
// has acknowledged any of it, a message of 100 lines: the station takes
// every line at once, without holding the user back, keeps them while the
// listing goes out and answers them after it, so the whole message is
// stored.
TEST_F(BoardFlow, ListingThenAMessageSentBeforeAcknowledgingIsStoredWhole) {
    fill_shared_board(dir.path(), 1000);  // a listing of about 80 KB
    auto user = caller(*station, "QQ0BBB", "QQ0BRD", 1);
    user.connect();
    ASSERT_TRUE(user.read_until("ENTER COMMAND"));
    user.mark();

    user.acknowledge(false);
    user.line("L");
    user.line("S QQ0XXX");
    user.line("the long one");
    std::vector<std::string> body;
    for (int i = 1; i <= 100; ++i) body.push_back("line " + std::to_string(i) + " " + std::string(40, 'a' + i % 26));
    for (const auto& l : body) user.line(l);
    user.line("/EX");

    // The listing fills the queue; the lines are taken all the same and wait.
    ASSERT_TRUE(user.play_until([&] { return user.untaken() == 0; }));
    EXPECT_EQ(user.rnr_seen(), 0u);
    station->with_conn([](Connection& c) {
        const auto& s = c.incoming_sessions[0];
        ASSERT_TRUE(s.has_value());
        EXPECT_FALSE(s->own_busy);
        EXPECT_GE(send_queue_bytes(*s), kSendQueueLimit);
        EXPECT_FALSE(s->board_user->held.empty());
    });

    // Taking the listing makes room, and the lines that waited are answered.
    user.acknowledge(true);
    ASSERT_TRUE(user.read_until("MESSAGE SAVED to # 1001", 60s)) << user.since_mark().size();
    const std::string text = user.since_mark();
    EXPECT_EQ(text.find("Not a valid command"), std::string::npos);
    const auto listed_end = text.find("end of messages");
    ASSERT_NE(listed_end, std::string::npos);
    EXPECT_LT(listed_end, text.find("SUBJECT: "));

    const auto store = open_board_store(dir.path())->lock();
    ASSERT_EQ(store->messages.size(), 1001u);
    const auto& stored = store->messages.back();
    EXPECT_EQ(stored.to, "QQ0XXX");
    EXPECT_EQ(stored.subject, "the long one");
    std::string joined;
    for (const auto& l : body) joined += (joined.empty() ? "" : "\n") + l;
    EXPECT_EQ(stored.body, joined);
}

// The TNC goes away while a message the link took waits behind a listing
// the user never acknowledged: the station told the user it had every line
// of it, so the board still stores it, whole, although none of its answers
// can go out any more.
TEST_F(BoardFlow, AMessageTakenBehindAListingIsStoredWhenTheTncIsLost) {
    fill_shared_board(dir.path(), 1000);
    auto user = caller(*station, "QQ0BBB", "QQ0BRD", 1);
    user.connect();
    ASSERT_TRUE(user.read_until("ENTER COMMAND"));

    user.acknowledge(false);
    user.line("L");
    user.line("S QQ0XXX");
    user.line("sent as the TNC went");
    std::vector<std::string> body;
    for (int i = 1; i <= 30; ++i) body.push_back("line " + std::to_string(i));
    for (const auto& l : body) user.line(l);
    user.line("/EX");
    user.line("L");  // a second answer that fills the queue again
    user.line("S QQ0YYY");
    user.line("and one more");
    user.line("after the second listing");
    user.line("/EX");
    ASSERT_TRUE(user.play_until([&] { return user.untaken() == 0; }));
    ASSERT_FALSE(station->with_conn([](Connection& c) { return c.incoming_sessions[0]->board_user->held.empty(); }))
        << "nothing waited behind the listing: the case shows nothing";

    station->tnc.close_client();
    ASSERT_TRUE(station->wait_event("tnc-disconnected"));
    const auto stored = [&] { return open_board_store(dir.path())->lock()->messages.size(); };
    ASSERT_TRUE(eventually([&] { return stored() == 1002u; })) << stored() << " messages stored";
    const auto store = open_board_store(dir.path())->lock();
    const auto& first = store->messages[1000];
    EXPECT_EQ(first.to, "QQ0XXX");
    EXPECT_EQ(first.subject, "sent as the TNC went");
    std::string joined;
    for (const auto& l : body) joined += (joined.empty() ? "" : "\n") + l;
    EXPECT_EQ(first.body, joined);
    EXPECT_EQ(store->messages[1001].subject, "and one more");
    EXPECT_EQ(store->messages[1001].body, "after the second listing");
}

// 10,000 commands sent while the user acknowledges none of the answers:
// once the queue is full they are held, the user is held back only once
// they pass the held input's bound, and every command is answered, in
// order and once, when it takes them.
TEST_F(BoardFlow, FloodOfCommandsWhileUnacknowledgedIsAnsweredCommandByCommand) {
    fill_shared_board(dir.path(), 4);
    auto user = caller(*station, "QQ0BBB", "QQ0BRD", 1);
    user.connect();
    ASSERT_TRUE(user.read_until("ENTER COMMAND"));
    user.mark();

    constexpr int kCommands = 10000;
    std::vector<int> asked;
    user.acknowledge(false);
    for (int i = 0; i < kCommands; ++i) {
        asked.push_back(i % 4 + 1);
        user.line("R " + std::to_string(asked.back()));
    }
    const auto held = [&] {
        return station->with_conn([](Connection& c) {
            const auto& s = c.incoming_sessions[0];
            return s ? held_input_bytes(*s) : 0;
        });
    };
    ASSERT_TRUE(user.play_until([&] { return user.held_back(); }));
    EXPECT_GE(held(), kHeldInputBound) << "held back before its input reached the bound";
    // Held back, the user cannot make the station's memory grow.
    const auto backlog = [&] {
        return station->with_conn([](Connection& c) {
            const auto& s = c.incoming_sessions[0];
            return s ? send_queue_bytes(*s) + held_input_bytes(*s) : 0;
        });
    };
    const auto vr = station->with_conn([](Connection& c) { return c.incoming_sessions[0]->vr; });
    user.play_until([] { return false; }, 100ms);
    EXPECT_LE(backlog(), kSendQueueLimit + 250 + kHeldInputBound + 16);
    EXPECT_EQ(station->with_conn([](Connection& c) { return c.incoming_sessions[0]->vr; }), vr);
    EXPECT_GT(user.untaken(), 0u);

    user.acknowledge(true);
    std::size_t answered = 0, looked = 0;  // answers counted in the text up to `looked`
    const auto all_answered = [&] {
        const std::string& text = user.text();
        for (auto at = text.find("MSG#", looked); at != std::string::npos; at = text.find("MSG#", at + 1)) {
            ++answered;
            looked = at + 1;
        }
        return answered >= static_cast<std::size_t>(kCommands);
    };
    ASSERT_TRUE(user.play_until(all_answered, 120s)) << answered;
    user.play_until([] { return false; }, 100ms);  // nothing more comes
    EXPECT_EQ(messages_read(user.since_mark()), asked);
    EXPECT_EQ(user.untaken(), 0u);
}

// An I-frame is one input of the link however many commands it carries:
// its lock is taken once for the frame and every answer that goes out with
// it, and once more only by the timer task the step may arm, which runs
// its first step at once.
TEST_F(BoardFlow, AFrameTakesTheLinksLockOnceHoweverManyLinesItCarries) {
    // The lock's holds from a board user's frame of `lines` commands to the
    // last of their answers, the link at rest before: its welcome
    // acknowledged, nothing else coming in, the timers on the test's clock.
    const auto holds_for = [&](const std::string& call, int lines) -> std::uint64_t {
        auto user = caller(*station, call, "QQ0BRD", 1);
        user.connect();
        EXPECT_TRUE(user.read_until("ENTER COMMAND"));
        EXPECT_TRUE(eventually([&] {
            return station->with_conn([&](Connection& c) {
                for (const auto& s : c.incoming_sessions)
                    if (s && s->remote == call) return !s->outstanding;
                return false;
            });
        }));
        user.mark();
        user.acknowledge(false);
        std::string frame = "ZZ";
        for (int i = 1; i < lines; ++i) frame += "\rZZ";
        const auto before = station->cell->holds.load();
        user.line(frame);
        EXPECT_TRUE(user.play_until([&] {
            const auto text = user.since_mark();
            int answers = 0;
            for (auto at = text.find("Not a valid command"); at != std::string::npos;
                 at = text.find("Not a valid command", at + 1))
                ++answers;
            return answers == lines;
        }));
        EXPECT_TRUE(station->clock->wait_for_sleepers(1));
        return station->cell->holds.load() - before;
    };
    const auto one = holds_for("QQ0BBB", 1);
    const auto three = holds_for("QQ0CCC", 3);
    EXPECT_EQ(three, one);
    EXPECT_LE(one, 2u);
}

}  // namespace
}  // namespace vyr::test
