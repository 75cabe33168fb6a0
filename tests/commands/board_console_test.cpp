/*
 * Drives the sysop console of the message board from the saved settings to the lines it answers. A
 * test writes settings into the fixture's data folder, opens or resets the console session held in
 * the AppState, then sends lines and reads the JSON replies. Several tests also reach behind the
 * replies, into the board store in memory or the data file on disk, to check that what the console
 * says and what the board holds agree. The last test leaves the console aside and counts board
 * users across two links.
 */
#include "commands/board_console.h"

#include <gtest/gtest.h>

#include "board/board_load.h"
#include "board/interpreter.h"
#include "board/store.h"
#include "commands/settings_commands.h"
#include "listeners/incoming.h"
#include "files/settings.h"
#include "support/data_folder.h"
#include "support/full_disk.h"
#include "web/invoke.h"

namespace vyr {
namespace {

// Serves as a probe as well as a text: as the last line of a reply it shows that the console was
// taken for a sysop and that the board waits for a command.
const std::string sysop_prompt = "ENTER COMMAND:  B,J,K,L,R,S,P, or Help >";

class BoardConsoleTest : public test::DataFolderTest {
protected:
    // Writes the settings file, so a later call in the same test replaces the callsign for the
    // next open or reset. ASSERT_TRUE needs a void function and leaves only this helper, not the
    // test that called it.
    void enable_board(const std::string& callsign, const std::string& sysops = "") {
        AppSettings settings = default_settings();
        settings.callsign = callsign;
        settings.messageBoardEnabled = true;
        settings.messageBoardCallsign = "BBS";
        settings.messageBoardSysops = sysops;
        ASSERT_TRUE(save_settings(settings));
    }
    // For lines the console must accept. It uses EXPECT_TRUE because a function that returns a
    // value cannot use the ASSERT macros; refusals are checked on pbbs_admin_send directly.
    Json send(const std::string& line) {
        auto result = pbbs_admin_send(state, line);
        EXPECT_TRUE(result) << line << ": " << (result ? "" : result.error());
        return result ? result.value() : Json();
    }
    static std::vector<std::string> lines(const Json& reply) { return reply["lines"].get<std::vector<std::string>>(); }

    // GoogleTest builds a new fixture for each test, so the session, the store and the seats held
    // here do not carry over from one test to the next.
    AppState state;
};

TEST_F(BoardConsoleTest, DisabledBoardRefusesTheConsoleButCountsUsers) {
    const std::string refusal = "Message board is not enabled \xE2\x80\x94 enable it in Settings first";
    EXPECT_EQ(pbbs_admin_open(state).error(), refusal);
    EXPECT_EQ(pbbs_admin_reset(state).error(), refusal);
    EXPECT_EQ(pbbs_admin_send(state, "L").error(), refusal);
    // A refused open or reset must not leave a session behind, while the user count below still
    // answers with the board disabled.
    EXPECT_FALSE(state.admin_session);
    EXPECT_EQ(pbbs_users(state).value(), (Json{{"users", 0}, {"max", 4}}));
}

TEST_F(BoardConsoleTest, OpenGreetsTheConsoleCallsignWithThePrompt) {
    enable_board("  n1abc ", "N1ABC");
    const auto reply = pbbs_admin_open(state);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply.value()["hangup"], false);
    const auto got = lines(reply.value());
    ASSERT_EQ(got.size(), 3u);
    // The setting "  n1abc " has blanks and lower case; the greeting must show the trimmed,
    // upper-case form.
    EXPECT_NE(got[0].find("Welcome N1ABC "), std::string::npos) << got[0];
    EXPECT_EQ(got[1], "THERE ARE 0 MESSAGES");
    EXPECT_EQ(got[2], sysop_prompt);
}

TEST_F(BoardConsoleTest, ConsoleCallsignTrimsAndUpperCasesAsTheBoardDoes) {
    // The board makes the station callsign a sysop with its own trim and
    // upper-case; the console must derive the same text to be recognised.
    const std::pair<const char*, const char*> cases[] = {
        {"n1abc\u00a0", "N1ABC"},
        {"\vn1abc\v", "N1ABC"},
        {"\u3000n1abc\u2003", "N1ABC"},
        {"\u00e41abc", "\u00c41ABC"},
    };
    for (const auto& [setting, callsign] : cases) {
        enable_board(setting, "");
        const auto got = lines(pbbs_admin_reset(state).value());
        EXPECT_EQ(state.admin_session->callsign, callsign) << setting;
        EXPECT_EQ(got.back(), sysop_prompt) << setting;
    }
}

TEST_F(BoardConsoleTest, EmptyCallsignSettingIsN0call) {
    enable_board("", "");
    const auto got = lines(pbbs_admin_reset(state).value());
    EXPECT_NE(got[0].find("Welcome N0CALL "), std::string::npos) << got[0];
    EXPECT_EQ(state.admin_session->callsign, "N0CALL");
}

// The conversation runs in steps: "S ALL" starts a bulletin, the next line is its subject, further
// lines are its body, and "/EX" saves it. The prompt returns only after that last step.
TEST_F(BoardConsoleTest, SendingAMessageCarriesNoPromptUntilItIsSaved) {
    enable_board("N1ABC", "N1ABC");
    const auto ask = lines(send("S ALL"));
    ASSERT_FALSE(ask.empty());
    EXPECT_NE(ask.back(), sysop_prompt);
    EXPECT_NE(lines(send("Hello")).back(), sysop_prompt);
    // Walks through whatever lines come back instead of taking back(), since a body line may be
    // answered with no lines at all.
    for (const char* body : {"first line", "second line"})
        for (const auto& l : lines(send(body))) EXPECT_NE(l, sysop_prompt) << body;
    EXPECT_EQ(lines(send("/EX")).back(), sysop_prompt);
    const auto listing = lines(send("L"));
    std::string all;
    for (const auto& l : listing) all += l + "\n";
    EXPECT_NE(all.find("Hello"), std::string::npos) << all;
    EXPECT_EQ(listing.back(), sysop_prompt);
    // The next open sees the stored message.
    EXPECT_EQ(lines(pbbs_admin_reset(state).value())[1].rfind("THERE ARE 1 MESSAGES", 0), 0u);
}

TEST_F(BoardConsoleTest, OpensKeepTheBoardUntilItsFileChangesOnDisk) {
    enable_board("N1ABC", "N1ABC");
    ASSERT_EQ(lines(pbbs_admin_open(state).value())[1], "THERE ARE 0 MESSAGES");
    const auto message = [](std::uint32_t id) {
        BbsMessage m;
        m.id = id;
        m.st = "B";
        m.to = "ALL";
        m.from = "N2XYZ";
        m.date = "03/07/25 14:05:09";
        m.subject = "net";
        m.body = "tonight";
        return m;
    };
    // Held only in memory: an open that read the (absent) file again would lose it.
    state.board_store->lock()->messages.push_back(message(1));
    // rfind with position 0 tests for a prefix, so the line may go on after the count.
    EXPECT_EQ(lines(pbbs_admin_open(state).value())[1].rfind("THERE ARE 1 MESSAGES", 0), 0u);
    // Another program writes the file: the next open reads it.
    ASSERT_FALSE(write_board_data(dir.path() / kBoardDataFileName, BbsData{{message(1), message(2)}, 3}));
    // The file replaces what was in memory: message 1 is in both, and adding the file's two to the
    // one held would give three.
    EXPECT_EQ(lines(pbbs_admin_open(state).value())[1].rfind("THERE ARE 2 MESSAGES", 0), 0u);
}

TEST_F(BoardConsoleTest, ListingAnswerIsTheExactJsonText) {
    // The answer as the page receives it: every row's columns, the unread
    // mark, cuts by characters, and subjects JSON must escape or repair.
    enable_board("N1ABC", "");
    ASSERT_TRUE(pbbs_admin_open(state));
    const auto message = [](std::uint32_t id, const char* st, const char* to, const char* from, const char* subject) {
        BbsMessage m;
        m.id = id;
        m.st = st;
        m.to = to;
        m.from = from;
        m.date = "03/0" + std::to_string(id) + "/25 10:00:00";
        m.subject = subject;
        // The body has as many characters as the id, so the SIZE column can be told from the row:
        // message 3 must show 3.
        m.body = std::string(id, 'x');
        return m;
    };
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // would swallow the "be" of "bell".
    state.board_store->lock()->messages = {
        message(1, "P", "N1ABC", "QQ0AAA", R"(say "hi" \ now)"),
        message(2, "B", "ALL", "QQ0BBB", "tab\there\x01" "bell\x7f"),
        message(3, "B", "ALL", "QQ0CCC", "Grüße € 😀 und mehr Text der abgeschnitten wird"),
        message(4, "B", "ALL", "QQ0DDD", "broken \xC3 end"),
    };
    // Rows run from the highest id down, and the unread private message shows as PN. The long
    // subject is cut after 26 characters, which here are 33 bytes, so a cut by bytes would end
    // sooner. The lone \xC3 becomes U+FFFD, \x01 is escaped, and \x7f passes unchanged. Raw
    // strings know no escapes, so those bytes stand in ordinary literals between them.
    const std::string expected =
        R"({"ok":true,"value":{"hangup":false,"lines":[)"
        R"("MSG#  ST SIZE   TO       FROM     DATE               SUBJECT",)"
        R"("4     B  4      ALL      QQ0DDD   03/04/25 10:00:00  broken )" "\xEF\xBF\xBD" R"( end",)"
        R"("3     B  3      ALL      QQ0CCC   03/03/25 10:00:00  Grüße € 😀 und mehr Text de",)"
        R"("2     B  2      ALL      QQ0BBB   03/02/25 10:00:00  tab\there\u0001bell)" "\x7f" R"(",)"
        R"("1     PN 1      N1ABC    QQ0AAA   03/01/25 10:00:00  say \"hi\" \\ now",)"
        R"("end of messages","ENTER COMMAND:  B,J,K,L,R,S,P, or Help >"]}})";
    EXPECT_EQ(invoke_reply(pbbs_admin_send(state, "L")).body, expected);
}

TEST_F(BoardConsoleTest, ListingFormsAnswerAsTheBoardItselfDoes) {
    // The console writes listings straight from the store; every form, and
    // every line that only looks like one, must answer exactly as the
    // board's own command handling does, then the prompt.
    enable_board("N1ABC", "");
    ASSERT_TRUE(pbbs_admin_open(state));
    const auto message = [](std::uint32_t id, const char* to, const char* from, bool read, bool pinned) {
        BbsMessage m;
        m.id = id;
        m.st = "P";
        m.to = to;
        m.from = from;
        m.date = "03/0" + std::to_string(id) + "/25 10:00:00";
        m.subject = "subject " + std::to_string(id);
        m.body = "body";
        m.read = read;
        m.pinned = pinned;
        return m;
    };
    // The messages differ in addressee, sender, read mark and pin, so that a form which filters
    // wrongly shows other rows. No message names NOBODY, which leaves that form nothing to list.
    state.board_store->lock()->messages = {
        message(1, "N1ABC", "QQ0AAA", false, false), message(2, "ALL", "N1ABC", false, true),
        message(3, "N1ABC", "QQ0BBB", true, false),  message(4, "QQ0AAA", "QQ0BBB", false, false),
    };
    const char* const lines_to_try[] = {
        "L", "l", "  L  ", "L < qq0bbb", "L > N1ABC", "L > NOBODY", "LL 2", "LL +1", "LL 0", "LM", "lm",
        // Not listings: each answers as the board answers it.
        "LL", "LL x", "LL -1", "L x", "L <", "L\xFF", "LX",
    };
    // Built from the same settings file and folder the console uses, so both sides answer under
    // one configuration.
    const BoardConfig config = board_load(settings_or_default(load_settings_file()), dir.path()).config;
    for (const char* line : lines_to_try) {
        // The expected answer comes from a new session and a copy of the store, so working it out
        // changes nothing the console will read.
        auto session = BoardSession::open("N1ABC");
        auto store = *state.board_store->lock();
        auto expected = board_process_command(session, line, store, config).lines;
        // board_process_command returns its lines without the prompt, which the console adds.
        expected.push_back(sysop_prompt);
        EXPECT_EQ(lines(send(line)), expected) << line;
    }
}

TEST_F(BoardConsoleTest, ListingCommandInTheMiddleOfAMessageIsText) {
    enable_board("N1ABC", "");
    ASSERT_TRUE(pbbs_admin_open(state));
    const auto joined = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        return text;
    };
    send("S ALL");
    // "end of messages" closes a listing, so its absence shows that the line was taken as text.
    EXPECT_EQ(joined(lines(send("L"))).find("end of messages"), std::string::npos);  // the subject
    EXPECT_EQ(joined(lines(send("LL 5"))).find("end of messages"), std::string::npos);  // a body line
    send("/EX");
    ASSERT_EQ(state.board_store->lock()->messages.size(), 1u);
    // Copies the message, so the checks below do not depend on the store's lock, which is held
    // only within this statement. The size check above keeps index 0 valid.
    const auto stored = state.board_store->lock()->messages[0];
    EXPECT_EQ(stored.subject, "L");
    EXPECT_EQ(stored.body, "LL 5");
}

TEST_F(BoardConsoleTest, ByeHangsUpAndTheNextLineStartsAFreshConversation) {
    enable_board("N1ABC", "");  // the station's own callsign is always a sysop
    EXPECT_EQ(lines(pbbs_admin_open(state).value()).back(), sysop_prompt);
    send("S ALL");
    // The same "B" is sent twice: here a subject is awaited and it is stored as text; after "/EX"
    // it ends the conversation.
    const auto bye_in_subject = send("B");  // a subject, not the bye command
    EXPECT_EQ(bye_in_subject["hangup"], false);
    send("/EX");
    const auto bye = send("B");
    EXPECT_EQ(bye["hangup"], true);
    for (const auto& l : lines(bye)) EXPECT_NE(l, sysop_prompt);
    // The session object survives the bye in its idle state, which is why the next line is
    // answered with no new open and no greeting.
    EXPECT_TRUE(state.admin_session && state.admin_session->is_idle());
    const auto next = lines(send("L"));
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back(), sysop_prompt);
    EXPECT_EQ(next.front().find("Welcome"), std::string::npos);
}

TEST_F(BoardConsoleTest, AnAnswerOfAFailedSaveAndTheStoreAgree) {
    enable_board("N1ABC", "");
    ASSERT_TRUE(pbbs_admin_open(state));
    const auto joined = [](const Json& reply) {
        std::string text;
        for (const auto& l : lines(reply)) text += l + "\n";
        return text;
    };
    // Leaves message 1 to ALL and message 2 to the station itself. "R 2" marks the second as read,
    // so that "KM" below has a message to kill.
    for (const char* line : {"S ALL", "kept bulletin", "b", "/EX", "S N1ABC", "kept to myself", "b", "/EX", "R 2"})
        send(line);
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // the last one is answered with the save
        const char* listed_after;        // what the listing shows, as before the command
    };
    const Case cases[] = {
        {"message stored", {"S ALL", "failed bulletin", "b", "/EX"}, nullptr},
        {"message deleted", {"K 1", "y"}, "kept bulletin"},
        {"read messages killed", {"KM", "y"}, "kept to myself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sends all but the last line while the disk still works; only the line that triggers the
        // save may fail.
        for (std::size_t i = 0; i + 1 < c.lines.size(); ++i) send(c.lines[i]);
        Json answer;
        {
            // The inner scope ends the full disk right after the answer, so the listing and the
            // later cases run on a working disk again.
            test::FullDisk full;
            answer = send(c.lines.back());
        }
        EXPECT_NE(joined(answer).find("*** SAVE FAILED (see Log viewer)\n"), std::string::npos) << joined(answer);
        const auto listing = joined(send("L"));
        EXPECT_EQ(listing.find("failed bulletin"), std::string::npos) << listing;
        if (c.listed_after) {
            EXPECT_NE(listing.find(c.listed_after), std::string::npos) << listing;
        }
    }
    send("S ALL");
    send("saved bulletin");
    send("b");
    // Messages 1 and 2 exist and the failed one had taken 3, so this one is 4: a number is not
    // handed out again after a failed save.
    EXPECT_NE(joined(send("/EX")).find("MESSAGE SAVED to # 4"), std::string::npos);
    const auto on_disk = test::read_file(dir.path() / "pbbs_data.json");
    EXPECT_EQ(on_disk.find("failed bulletin"), std::string::npos);
    for (const char* kept : {"kept bulletin", "kept to myself", "saved bulletin"})
        EXPECT_NE(on_disk.find(kept), std::string::npos) << kept;
}

// The station has one board, whichever link a user reaches it through: the
// badge counts the board's users of every link, a direct chat is none of
// them, and a fifth user on either link finds no seat.
TEST_F(BoardConsoleTest, UsersCountsTheBoardsUsersOfEveryLink) {
    std::vector<ConnectionRef> links;
    for (int link = 0; link < 2; ++link) {
        auto cell = make_connection_cell(new_connection("c" + std::to_string(link), "", "127.0.0.1", 8001 + link,
                                                        TncProtocol::KISS, std::nullopt, "N0CALL", 0, nullptr, LinkParams{}));
        // Both links share the seats of the state, so a seat taken on one is missing on the other.
        cell->conn.board_seats = state.board_seats;
        state.connections.push_back(cell);
        links.push_back(cell);
    }
    const auto admit = [&](Connection& c, ListenerKind kind, const std::string& call) {
        auto at = admit_incoming(c, kind);
        if (!at) return false;
        // The slot is read before the admission is moved into the session. Reading it inside the
        // brackets would come too late, since the right side of an assignment is evaluated first.
        const auto slot = at->slot;
        c.incoming_sessions[slot] =
            open_incoming_session(kind, std::move(*at), IncomingParties{call, 0, "N0CALL", 0, {}}, 250, {});
        return true;
    };
    auto& first = links[0]->conn;
    auto& second = links[1]->conn;
    ASSERT_TRUE(admit(first, ListenerKind::Board, "QQ1AA"));
    ASSERT_TRUE(admit(second, ListenerKind::DirectChat, "QQ9CHT"));
    for (const char* call : {"QQ2BB", "QQ3CC"}) ASSERT_TRUE(admit(second, ListenerKind::Board, call));
    // Four sessions are open, but QQ9CHT is a direct chat, so three users count.
    EXPECT_EQ(pbbs_users(state).value(), (Json{{"users", 3}, {"max", 4}}));

    ASSERT_TRUE(admit(first, ListenerKind::Board, "QQ4DD"));
    EXPECT_FALSE(admit(first, ListenerKind::Board, "QQ5EE"));
    EXPECT_FALSE(admit(second, ListenerKind::Board, "QQ5EE"));
    EXPECT_TRUE(admit(second, ListenerKind::DirectChat, "QQ8CHT")) << "a chat needs no seat";
    EXPECT_EQ(pbbs_users(state).value(), (Json{{"users", 4}, {"max", 4}}));

    // A user who leaves gives the seat back to both links.
    second.incoming_sessions[1].reset();
    // Resetting the session is enough to free its seat. On the second link the chat was admitted
    // first and took slot 0, so slot 1 is a board user; ending the chat would have left the count
    // at 4.
    EXPECT_EQ(pbbs_users(state).value(), (Json{{"users", 3}, {"max", 4}}));
    EXPECT_TRUE(admit(first, ListenerKind::Board, "QQ5EE"));
}

}  // namespace
}  // namespace vyr
