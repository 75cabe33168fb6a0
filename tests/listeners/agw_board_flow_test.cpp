// A board user on an AGWPE link who sends more than the board can answer at
// once. The server runs the link and has acknowledged what it hands over,
// so the station keeps all of it. While an answer waits on a save, what
// comes meanwhile is kept up to its bound and the link's input is then read
// no further (TCP holds the server back) until the save is written; while
// answers wait on a server that reads slowly, the link reads on, so other
// sessions and the monitor are never held up by one user's backlog. Every
// line is answered, in order, once.
#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board_fixture.h"
#include "board/shared_store.h"
#include "agw/agw_link_fixture.h"
#include "listeners/board_user.h"
#include "support/await_on.h"
#include "support/held_work.h"

namespace vyr::test {
namespace {

class AgwBoardFlow : public AgwLinkTest {
protected:
    explicit AgwBoardFlow(int server_receive_buffer = 0) : AgwLinkTest(server_receive_buffer) {}

    // A board user whose saves wait until the test runs them.
    void SetUp() override {
        AgwLinkTest::SetUp();
        save_settings(true);
        connect_ready();
        {
            auto c = link();
            auto lock = c->lock();
            c->conn.post_blocking = work.poster();
        }
        server.send_frame('C', "QQ0USR", "BBS-1", "*** CONNECTED To Station QQ0USR\r");
        ASSERT_TRUE(wait_until([&] { return user_text().find("ENTER COMMAND") != std::string::npos; }));
    }
    void TearDown() override {
        {
            auto c = link();
            auto lock = c->lock();
            c->conn.post_blocking = nullptr;
        }
        work.run_all();
        AgwLinkTest::TearDown();
    }

    void user_sends(const std::string& line) { ASSERT_TRUE(server.send_frame('D', "QQ0USR", "BBS-1", line + "\r")); }

    // A first message, whose save the station waits on until the test runs it.
    void message_being_saved() {
        for (const char* l : {"S ALL", "first", "its body", "/EX"}) user_sends(l);
        ASSERT_TRUE(wait_until([&] { return work.pending() == 1; }));
    }

    // Everything the board sent the user so far.
    const std::string& user_text() {
        for (const auto& f : server.frames_after(frames_seen_, 0ms)) {
            ++frames_seen_;
            if (f.kind == 'D') text_ += f.text();
        }
        return text_;
    }

    // What the user sent that the station keeps unanswered.
    std::size_t kept_unanswered() {
        auto c = link();
        auto lock = c->lock();
        const auto& s = c->conn.incoming_sessions[0];
        return s ? held_input_bytes(*s) : 0;
    }

    bool sync_seen(const std::string& marker) {
        for (const auto& e : sink->named("system-message"))
            if (e.payload["text"] == "AGW: " + marker) return true;
        return false;
    }

    HeldWork work;

private:
    std::size_t frames_seen_ = 0;
    std::string text_;
};

// A message of 400 lines arrives while an answer waits on a save. It is
// kept whole, past the bound the link stops reading, and once the saves are
// written the listing and the message are answered and the message is
// stored whole.
TEST_F(AgwBoardFlow, MessageSentWhileASaveIsWrittenIsStoredWhole) {
    message_being_saved();
    user_sends("L");
    user_sends("S QQ0XXX");
    user_sends("the long one");
    std::vector<std::string> body;
    for (int i = 1; i <= 400; ++i) body.push_back("line " + std::to_string(i) + " " + std::string(90, 'a' + i % 26));
    for (const auto& l : body) user_sends(l);
    user_sends("/EX");
    server.send_frame('E', "", "", "sync after the message");

    // Kept up to the bound and the frame that passed it; then nothing more is read.
    ASSERT_TRUE(wait_until([&] { return kept_unanswered() >= kHeldInputBound; }));
    std::this_thread::sleep_for(100ms);
    const auto kept = kept_unanswered();
    EXPECT_LE(kept, kHeldInputBound + 100);
    EXPECT_FALSE(sync_seen("sync after the message")) << "the link read on past the bound";
    EXPECT_EQ(user_text().find("MESSAGE SAVED"), std::string::npos);

    ASSERT_TRUE(wait_until(
        [&] {
            work.run_all();
            return user_text().find("MESSAGE SAVED to # 2") != std::string::npos;
        },
        10000ms));
    ASSERT_TRUE(wait_until([&] { return sync_seen("sync after the message"); }));
    const std::string text = user_text();
    EXPECT_EQ(text.find("Not a valid command"), std::string::npos);
    const auto first_saved = text.find("MESSAGE SAVED to # 1");
    const auto listed = text.find("end of messages");
    ASSERT_NE(first_saved, std::string::npos);
    EXPECT_LT(first_saved, listed);
    EXPECT_LT(listed, text.find("SUBJECT: ", listed));

    const auto store = open_board_store(dir.path())->lock();
    ASSERT_EQ(store->messages.size(), 2u);
    EXPECT_EQ(store->messages[1].to, "QQ0XXX");
    EXPECT_EQ(store->messages[1].subject, "the long one");
    std::string joined;
    for (const auto& l : body) joined += (joined.empty() ? "" : "\n") + l;
    EXPECT_EQ(store->messages[1].body, joined);
}

// A server that keeps sending: 10,000 commands while an answer waits on a
// save. The station keeps no more than its bound of them (the rest waits in
// TCP, where the server is held back), the monitor frame sent after them
// is shown once the link reads again, and every command is answered in
// order, once.
TEST_F(AgwBoardFlow, FloodWhileASaveIsWrittenIsHeldBackAndAnsweredCommandByCommand) {
    fill_shared_board(dir.path(), 4);
    message_being_saved();
    constexpr int kCommands = 10000;
    std::vector<int> asked;
    for (int i = 0; i < kCommands; ++i) asked.push_back(i % 5 + 1);  // 5: the message being saved
    std::thread tnc([&] {
        for (int n : asked) server.send_frame('D', "QQ0USR", "BBS-1", "R " + std::to_string(n) + "\r");
        server.send_frame('U', "APRS1", "APRS", " 1:Fm APRS1 To APRS <UI pid=F0 Len=5 >[10:00:00]\r\nafter\r\n");
        server.send_frame('E', "", "", "sync after the flood");
    });

    ASSERT_TRUE(wait_until([&] { return kept_unanswered() >= kHeldInputBound; }));
    std::size_t most = 0;
    for (int look = 0; look < 50; ++look) {
        most = std::max(most, kept_unanswered());
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_LE(most, kHeldInputBound + 16) << "the bound and the frame that passed it";
    const auto monitored = [&] {
        for (const auto& row : sink->named("unproto-frame"))
            if (row.payload["info"] == "after") return true;
        return false;
    };
    EXPECT_FALSE(monitored() || sync_seen("sync after the flood")) << "the link read on past the bound";

    ASSERT_TRUE(wait_until(
        [&] {
            work.run_all();
            return sync_seen("sync after the flood");
        },
        30000ms));
    tnc.join();
    // The last answers may still be on their way to the server.
    std::size_t answered = 0, looked = 0;
    ASSERT_TRUE(wait_until([&] {
        const std::string& text = user_text();
        for (auto at = text.find("MSG#", looked); at != std::string::npos; at = text.find("MSG#", at + 1)) {
            ++answered;
            looked = at + 1;
        }
        return answered >= asked.size();
    })) << answered;
    std::this_thread::sleep_for(50ms);  // nothing more comes
    const std::string text = user_text();
    const auto saved = text.find("MESSAGE SAVED to # 5");
    ASSERT_NE(saved, std::string::npos);
    EXPECT_EQ(messages_read(text.substr(saved)), asked);
    EXPECT_TRUE(monitored()) << "the monitor frame behind the flood was lost";
}

class AgwBoardToASlowServer : public AgwBoardFlow {
protected:
    // The server reads nothing for as long as a test needs, and the writer
    // waits for it meanwhile.
    AgwBoardToASlowServer() : AgwBoardFlow(4096) { timings.write_deadline = 60s; }

    // Answers wait in the user's session for the link's socket.
    bool answers_wait() {
        auto c = link();
        auto lock = c->lock();
        const auto& s = c->conn.incoming_sessions[0];
        return s && !s->send_queue.empty();
    }
};

// A listing of megabytes while the server reads nothing for a moment: the
// answers wait until the link's socket has taken what went before, instead
// of piling up in the writer's queue until it refuses the rest. Once the
// server reads again the whole listing arrives, in order, and a line the
// user sent meanwhile is answered after it.
TEST_F(AgwBoardToASlowServer, AListingLongerThanTheWritersQueueArrivesWhole) {
    // About 8 MB of listing: more than the system's socket buffers (up to
    // 4 MiB each way) and the writer's queue together.
    constexpr std::uint32_t kMessages = 120000;
    fill_shared_board(dir.path(), kMessages);
    server.pause_reading(true);
    user_sends("L");
    user_sends("R 7");
    server.send_frame('E', "", "", "sync while paused");
    ASSERT_TRUE(wait_until([&] { return sync_seen("sync while paused"); }));
    std::this_thread::sleep_for(500ms);  // within the writer's deadline
    server.pause_reading(false);

    ASSERT_TRUE(wait_until([&] { return user_text().find("MSG#7 ") != std::string::npos; }, 30000ms));
    const std::string text = user_text();
    const auto end = text.find("end of messages");
    ASSERT_NE(end, std::string::npos) << text.size() << "\n" << text.substr(0, 300) << "\n...\n" << text.substr(text.size() > 600 ? text.size() - 600 : 0);
    EXPECT_LT(end, text.find("MSG#7 ")) << "the line sent meanwhile was answered before the listing";
    // Every row once, newest first, none missing in between.
    std::vector<std::uint32_t> listed;
    for (std::size_t at = text.find("MSG#  "); at < end;) {
        const auto next = text.find("\r\n", at);
        if (next == std::string::npos || next >= end) break;
        at = next + 2;
        std::uint32_t id = 0;
        if (std::from_chars(text.data() + at, text.data() + end, id).ec == std::errc()) listed.push_back(id);
    }
    ASSERT_EQ(listed.size(), kMessages);
    for (std::uint32_t i = 0; i < kMessages; ++i) ASSERT_EQ(listed[i], kMessages - i) << "row " << i;
    const auto c = link();
    ASSERT_TRUE(c);
    auto lock = c->lock();
    EXPECT_TRUE(c->conn.connected);
}

// A user whose listing waits on a server that reads nothing for a while,
// and who meanwhile sends five messages of 600 lines. The link reads on
// past the bound, so a monitor frame and a direct chat's line sent after
// the first 400 lines are handled at once, not once the answers have
// drained; only past kAgwHeldInputLimit does it stop reading. Once the
// server reads again the listing arrives whole, then the messages'
// answers, and every message is stored whole.
TEST_F(AgwBoardToASlowServer, ABacklogOfAnswersNeverHoldsUpTheRestOfTheLink) {
    constexpr std::uint32_t kListed = 120000;  // a listing of about 8 MB
    fill_shared_board(dir.path(), kListed);
    server.send_frame('C', "QQ0CHT", "N0CALL", "*** CONNECTED To Station QQ0CHT\r");
    ASSERT_TRUE(wait_until([&] { return !sink->named("session-connected").empty(); }));
    server.pause_reading(true);
    user_sends("L");
    ASSERT_TRUE(wait_until([&] { return answers_wait(); }, 10000ms));

    constexpr int kMessages = 5;
    std::vector<std::string> body;
    for (int i = 1; i <= 600; ++i) body.push_back("line " + std::to_string(i) + " " + std::string(90, 'a' + i % 26));
    const auto monitored = [&] {
        for (const auto& row : sink->named("unproto-frame"))
            if (row.payload["info"] == "heard meanwhile") return true;
        return false;
    };
    const auto chat_seen = [&] {
        for (const auto& e : sink->named("session-iframe"))
            if (e.payload["text"] == "still there?\n") return true;
        return false;
    };
    std::jthread tnc([&] {
        for (int m = 1; m <= kMessages; ++m) {
            user_sends("S QQ0XXX");
            user_sends("message " + std::to_string(m));
            for (std::size_t i = 0; i < body.size(); ++i) {
                user_sends(body[i]);
                if (m == 1 && i == 399) {
                    server.send_frame('U', "APRS1", "APRS",
                                      " 1:Fm APRS1 To APRS <UI pid=F0 Len=15 >[10:00:00]\r\nheard meanwhile\r\n");
                    server.send_frame('D', "QQ0CHT", "N0CALL", "still there?\r");
                    server.send_frame('E', "", "", "sync past the bound");
                }
            }
            user_sends("/EX");
        }
        server.send_frame('E', "", "", "sync past the limit");
    });
    // Whatever the test finds, the server reads again before the sender is
    // waited for, so the station reads the rest.
    const std::shared_ptr<void> read_again(nullptr, [&](void*) { server.pause_reading(false); });

    ASSERT_TRUE(wait_until([&] { return sync_seen("sync past the bound"); }))
        << "one user's backlog held up the link; kept " << kept_unanswered();
    EXPECT_TRUE(monitored());
    EXPECT_TRUE(chat_seen());
    EXPECT_GE(kept_unanswered(), kHeldInputBound);
    ASSERT_TRUE(wait_until([&] { return kept_unanswered() >= kAgwHeldInputLimit; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(kept_unanswered(), kAgwHeldInputLimit + 100) << "the limit and the frame that passed it";
    EXPECT_FALSE(sync_seen("sync past the limit")) << "the link read on past the limit";
    EXPECT_TRUE(answers_wait());

    server.pause_reading(false);
    const auto last = "MESSAGE SAVED to # " + std::to_string(kListed + kMessages);
    const bool saved = wait_until(
        [&] {
            work.run_all();
            return user_text().find(last) != std::string::npos;
        },
        60000ms);
    tnc.join();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(sync_seen("sync past the limit"));
    const std::string text = user_text();
    const auto listed = text.find("end of messages");
    ASSERT_NE(listed, std::string::npos);
    EXPECT_LT(listed, text.find("SUBJECT: ", listed));
    std::string joined;
    for (const auto& l : body) joined += (joined.empty() ? "" : "\n") + l;
    const auto store = open_board_store(dir.path())->lock();
    ASSERT_EQ(store->messages.size(), kListed + kMessages);
    for (int m = 1; m <= kMessages; ++m) {
        const auto& stored = store->messages[kListed + m - 1];
        EXPECT_EQ(stored.subject, "message " + std::to_string(m));
        EXPECT_EQ(stored.body, joined) << "message " << m;
    }
}

class AgwBoardToAStallingServer : public AgwBoardFlow {
protected:
    AgwBoardToAStallingServer() : AgwBoardFlow(4096) { timings.write_deadline = 300ms; }
};

// The server stops taking what the station sends while the link is held
// for a board user (its input past the bound while a save is written): the
// writer gives up on it, and the link is reported lost as on every other
// path, at once, not when the save is written. What the server acknowledged
// is still taken by the board: the message sent meanwhile is stored whole.
TEST_F(AgwBoardToAStallingServer, ATncThatStallsWhileTheLinkWaitsForAUserIsReportedLost) {
    message_being_saved();
    std::vector<std::string> body;
    for (int i = 1; i <= 400; ++i) body.push_back("line " + std::to_string(i) + " " + std::string(90, 'a' + i % 26));
    user_sends("S QQ0XXX");
    user_sends("sent meanwhile");
    for (const auto& l : body) user_sends(l);
    user_sends("/EX");
    ASSERT_TRUE(wait_until([&] { return kept_unanswered() >= kHeldInputBound; }));

    server.pause_reading(true);
    // The operator's sends back up behind the server that takes nothing,
    // until the writer gives up on it.
    const std::string text(200, 'x');
    for (int i = 0; i < 100000; ++i)
        if (!agw_send_ui(*state, sink, "L1", "APRS", 0, text, "").is_ok() ||
            !sink->named("tnc-disconnected").empty())
            break;
    ASSERT_EQ(wait_events("tnc-disconnected", 1).size(), 1u) << "the lost link was not reported";
    EXPECT_EQ(sink->named("tnc-disconnected")[0].payload, Json({{"id", "L1"}}));
    {
        auto c = link();
        auto lock = c->lock();
        EXPECT_FALSE(c->conn.connected);
    }
    EXPECT_EQ(agw_send_ui(*state, sink, "L1", "APRS", 0, "x", "").error(), "Not connected to TNC");

    ASSERT_TRUE(wait_until([&] {
        work.run_all();
        return open_board_store(dir.path())->lock()->messages.size() == 2;
    }));
    const auto store = open_board_store(dir.path())->lock();
    EXPECT_EQ(store->messages[1].subject, "sent meanwhile");
    std::string joined;
    for (const auto& l : body) joined += (joined.empty() ? "" : "\n") + l;
    EXPECT_EQ(store->messages[1].body, joined);
}

// How often the board said `answer` in `text` from `from` on.
std::size_t answers_since(const std::string& text, std::size_t from, const std::string& answer) {
    std::size_t n = 0;
    for (auto at = text.find(answer, from); at != std::string::npos; at = text.find(answer, at + 1)) ++n;
    return n;
}

// One data frame of three commands is one input of the link: its lock is
// taken once, for the frame and the three answers, which the server takes
// at once.
TEST_F(AgwBoardFlow, AFrameOfSeveralLinesTakesTheLinksLockOnce) {
    const auto from = user_text().size();
    const auto c = link();
    ASSERT_TRUE(c);
    const auto before = c->holds.load();
    ASSERT_TRUE(server.send_frame('D', "QQ0USR", "BBS-1", "ZZ\rZZ\rZZ\r"));
    ASSERT_TRUE(wait_until([&] { return answers_since(user_text(), from, "Not a valid command") == 3; }));
    EXPECT_EQ(c->holds.load() - before, 1u);
}

}  // namespace
}  // namespace vyr::test
