// What the station's links do, step by step, in the scenarios a change of
// the link's runtime has to leave as they were: a KISS tab's connect, lines
// both ways, T1, T2, the keep-alive, RNR and REJ and every end of a link; a
// direct chat and its refusal; the board (a listing, a message, a user held
// back behind a full queue, the hang-up, refusals, the TNC lost
// mid-listing); and AGWPE's board users and chats. Each run is compared
// with its checked-in transcript (integration/link_transcript.h): the
// frames written to the TNC, the events, the log lines and what the board
// keeps.
#include <gtest/gtest.h>

#include <deque>

#include "board/board_fixture.h"
#include "integration/link_scenes.h"
#include "listeners/kiss_listeners.h"

namespace vyr::test {
namespace {

// Each test saves its settings, opens a Transcript, and plays its steps through a scene inside an
// inner block. The scene, and with it the running link, is destroyed at the end of that block,
// before the board is read and the transcript compared. The steps of a test form one conversation:
// each starts from the state the last one left, so moving or dropping a step changes the ones
// after it. The log clock is replaced for the length of a test.
class LinkTranscript : public DataFolderTest {
protected:
    // The base is set up first here and torn down last, so the data folder is there for as long as
    // this fixture writes to it.
    void SetUp() override {
        DataFolderTest::SetUp();
        testing_only::set_log_clock(&transcript_log_time);
    }
    void TearDown() override {
        // The heard lists written now, not a second later into the next
        // test's log as a failure to write to a folder gone by then.
        flush_board_stores();
        // The substitute clock is not held by the fixture, so it has to be taken out here or it
        // would stay in place for the next test.
        testing_only::set_log_clock(nullptr);
        DataFolderTest::TearDown();
    }

    // The waits in KissTab follow from these values: 1000 ms is one T2, and 3000, 6000, 9000 and
    // 12000 ms are one to four times T1. With n2_max at 3 there are three retries before a
    // give-up. A change here needs the steps' times and the transcripts changed with it.
    static LinkParams params() {
        LinkParams p;
        p.t1_ms = 3000;
        p.t2_ms = 1000;
        p.t3_ms = 20000;
        p.ka_check_ms = 10000;
        p.max_packet = 250;
        p.n2_max = 3;
        return p;
    }
    // The peers address the station as QQ0AAA with SSID 0 and the board as QQ0BRD with SSID 1, so
    // these calls have to match the ones given to st.peer.
    void kiss_settings(bool board = true) { save_station_settings("QQ0AAA", board, "QQ0BRD", 1); }

    // A board user who has taken its welcome and asked for the listing, of
    // which it takes nothing: from here on its I-frames acknowledge nothing
    // new.
    static void behind_a_listing(KissScene& st, Peer& user) {
        st.watch(user);
        st.heard("SABM to the board", [&] { user.sabm(); });
        st.acknowledge_all("the welcome taken");
        // Set only after the welcome has been acknowledged and before L is sent, so that the
        // listing alone is left outstanding.
        user.acknowledging = false;
        st.heard("L, not taken", [&] { user.line("L"); });
    }
    // The AGWPE frames carry the board's call and SSID as one string, so BBS and 1 appear below as
    // "BBS-1".
    void agw_settings(bool board = true) { save_station_settings("N0CALL", board, "BBS", 1); }
};

// Every tab of the link linked to a station of its own, as the operator's
// links would leave them.
template <class Scene>
void every_tab_in_use(Scene& st) {
    // Only the state and the remote are written, so no frame goes out for these links. The remotes
    // differ by index, the tab with index 2 getting QQ9Z2, and none of them equals a caller in the
    // scenes. Both scenes offer with_conn, which is all the template needs.
    st.with_conn([](Connection& c) {
        for (auto& s : c.sessions) {
            s.state = SessionState::Connected;
            s.remote = "QQ9Z" + std::to_string(s.index);
        }
    });
}

// One peer and one tab go through link after link. Each connect needs the link before it to have
// ended, by DM, UA or a give-up, and the peer's sequence numbers have to keep in step with the
// station's.
TEST_F(LinkTranscript, KissTab) {
    kiss_settings();
    Transcript t("kiss_tab");
    {
        KissScene st(t, logs(), params());
        auto bob = st.peer("QQ0BBB", "QQ0AAA", 0);
        st.watch(bob);
        const auto sink = st.sink_ptr();
        const auto connect = [&](std::string via = "") {
            // The connect is returned as a callable and not made here, so that it runs inside the
            // step that records it. via is copied because the parameter is gone by the time the
            // callable runs; the rest outlives the steps and is taken by reference.
            return [&, via] { return ax25_connect(st.state, sink, "L1", 0, "QQ0BBB", 0, via); };
        };
        const auto send = [&](std::string text) {
            return [&, text] { return ax25_send_iframe(st.state, sink, "L1", 0, text); };
        };
        const auto disconnect = [&] { return ax25_disconnect(st.state, sink, "L1", 0); };

        st.command("C1 connects to QQ0BBB", connect());
        st.heard("UA", [&] {
            // A new link counts from zero on both sides. Without the reset the peer would go on
            // with the numbers of the link before, so each UA to a connect is preceded by one.
            bob.reset();
            bob.ua();
        });
        st.command("a line", send("hello"));
        st.command("a line while one is in flight", send("again"));
        st.heard("RR acknowledges it", [&] { bob.rr(); });
        st.heard("an I-frame with P", [&] { bob.line("hi there"); });
        // Without P the station need not answer at once, which leaves its acknowledgement to the
        // T2 step that follows.
        st.heard("an I-frame without P", [&] { bob.line("and more", false); });
        st.time("T2 runs out", 1000ms);
        std::string long_line;
        // 600 characters are more than two packets of 250 and fewer than three, so the line needs
        // three frames.
        for (int i = 0; i < 60; ++i) long_line += "0123456789";
        st.command("a line of three frames", send(long_line));
        st.heard("RR", [&] { bob.rr(); });
        st.heard("RR", [&] { bob.rr(); });
        st.heard("RR", [&] { bob.rr(); });
        st.command("a line nobody answers", send("anyone?"));
        st.time("T1 runs out: a poll", 3000ms);
        st.time("the recovery wait runs out: a second poll", 6000ms);
        st.heard("RR with F answers the poll", [&] { bob.rr(true); });
        st.heard("RNR", [&] { bob.rnr(); });
        st.command("a line while the peer is busy", send("wait"));
        st.heard("RR: ready again", [&] { bob.rr(); });
        st.command("a line the peer asks for again", send("once more"));
        // The N(R) is one before what the peer expects next, which asks again for the frame it
        // took last: with vr at 5 it is 4, with vr at 0 it is 7. Adding 7 instead of subtracting 1
        // keeps the remainder from being negative.
        st.heard("REJ", [&] { bob.rej(static_cast<std::uint8_t>((bob.vr + 7) % 8)); });
        st.heard("RR", [&] { bob.rr(); });
        st.heard("an I-frame out of sequence", [&] {
            // Skips one number and then goes back to it. If first is 2, "second" goes out as frame
            // 3 and the next step sends "first" as 2 and "second" as 3 again.
            const auto first = bob.vs;
            bob.vs = next_seq(bob.vs);
            bob.line("second");
            bob.vs = first;
        });
        st.heard("the missing one, then the other again", [&] {
            bob.line("first");
            bob.line("second");
        });
        // Three looks of 10000 ms make 30 seconds of silence, past the T3 of 20000 ms, before the
        // peer answers the poll.
        st.time("the keep-alive looks", 10000ms);
        st.time("the keep-alive looks again", 10000ms);
        st.time("and again", 10000ms);
        st.heard("RR with F answers the keep-alive's poll", [&] { bob.rr(true); });
        st.heard("SABM on the live link", [&] { bob.sabm(); });
        // The DM ends the link from the peer's side, which leaves the tab free for the connect
        // that follows.
        st.heard("DM", [&] { bob.dm(); });

        st.command("C1 connects, unanswered", connect());
        // The wait grows by one T1 each time. The first SABM and three repeats take 3, 6, 9 and 12
        // seconds, so the give-up comes 30 seconds after the connect.
        st.time("the SABM again", 3000ms);
        st.time("the SABM again", 6000ms);
        st.time("the SABM again", 9000ms);
        st.time("the connect gives up", 12000ms);

        st.command("C1 connects", connect());
        st.heard("UA", [&] {
            bob.reset();
            bob.ua();
        });
        st.command("C1 disconnects", disconnect);
        st.heard("UA", [&] { bob.ua(); });

        st.command("C1 connects", connect());
        st.heard("UA", [&] {
            bob.reset();
            bob.ua();
        });
        st.command("C1 disconnects, unanswered", disconnect);
        // Unlike the connect, a single T1 covers both the repeated DISC and the end of the link.
        st.time("the DISC again and the give-up", 3000ms);

        st.command("C1 connects", connect());
        st.heard("UA", [&] {
            bob.reset();
            bob.ua();
        });
        st.command("a line nobody answers", send("gone?"));
        // The same growing waits as for an unanswered connect, now with polls on a live link:
        // three polls, then the end after the fourth wait.
        st.time("T1: the first poll", 3000ms);
        st.time("the second poll", 6000ms);
        st.time("the third poll", 9000ms);
        st.time("the retries are spent", 12000ms);

        st.command("C1 connects through QQ0DIG", connect("QQ0DIG"));
        st.heard("UA, heard directly", [&] {
            bob.reset();
            bob.ua();
        });
        st.heard("an I-frame heard directly", [&] { bob.line("direct"); });
        st.heard("the same I-frame through QQ0DIG", [&] {
            // The line heard directly was the first of this link and had number 0, so this puts
            // the second copy on the same number. Their texts differ, so the transcript can show
            // which of the two was taken.
            bob.vs = 0;
            bob.line("through the digipeater", true, {"QQ0DIG"}, true);
        });
        st.command("C1 disconnects", disconnect);
        st.heard("UA through QQ0DIG", [&] { bob.frame(ctl_ua_final, false, {}, {"QQ0DIG"}, true); });
    }
    t.expect_as_checked_in();
}

// The caller addresses the station's own call instead of the board's, and the chat is answered
// from C1. The second half needs the first chat to be over, because it then marks every tab as
// taken.
TEST_F(LinkTranscript, KissDirectChat) {
    kiss_settings();
    Transcript t("kiss_direct_chat");
    {
        KissScene st(t, logs(), params());
        auto cat = st.peer("QQ0CCC", "QQ0AAA", 0);
        st.watch(cat);
        st.heard("SABM to the station", [&] { cat.sabm(); });
        st.heard("a line", [&] { cat.line("hello there"); });
        // Spaces around it and capitals; the AGWPE chat sends the same bell as plain ":ring".
        st.heard("a bell", [&] { cat.line(" :RING "); });
        st.command("the operator answers on C1",
                   [&] { return ax25_send_iframe(st.state, st.sink_ptr(), "L1", 0, "hi cat"); });
        st.heard("RR", [&] { cat.rr(); });
        st.heard("DISC", [&] { cat.disc(); });
        // The link is already gone when this one arrives, so the step pins the answer to a DISC
        // that belongs to no session.
        st.heard("DISC again, its UA lost", [&] { cat.disc(); });

        every_tab_in_use(st);
        auto dog = st.peer("QQ0DDD", "QQ0AAA", 0);
        st.heard("SABM while every tab is in use", [&] { dog.sabm(); });
        // The refused caller gets a notice first and the DISC only after a pause, so the step
        // waits until the DISC is written.
        st.time_until_written("the pause after the notice", kBusyDiscDelay, ctl_disc_poll);
        auto eve = st.peer("QQ0EEE", "QQ0AAA", 0);
        st.heard("an I-frame with no session", [&] { eve.line("anyone?"); });
    }
    t.expect_as_checked_in();
}

TEST_F(LinkTranscript, KissBoard) {
    kiss_settings();
    fill_shared_board(dir.path(), 30);
    Transcript t("kiss_board");
    {
        KissScene st(t, logs(), params());
        auto user = st.peer("QQ0BBB", "QQ0BRD", 1);
        st.watch(user);
        st.heard("SABM to the board", [&] { user.sabm(); });
        st.acknowledge_all("the welcome taken");
        st.heard("L", [&] { user.line("L"); });
        st.acknowledge_all("the listing taken");
        st.heard("R 3", [&] { user.line("R 3"); });
        st.acknowledge_all("the message taken");
        st.heard("S ALL", [&] { user.line("S ALL"); });
        st.heard("a subject", [&] { user.line("first words"); });
        st.heard("a line of text", [&] { user.line("the text"); });
        st.heard("/EX", [&] { user.line("/EX"); });
        st.heard("R 2 while the save is written", [&] {
            user.line("R 2");
            // The station does not take this line while the save is pending, so the peer takes its
            // sequence number back. The later "R 2 again" then goes out under the same number and
            // leaves no gap.
            user.rewind();
        });
        st.saves("the save is written");
        st.acknowledge_all("its answer taken");
        st.heard("R 2 again", [&] { user.line("R 2"); });
        st.acknowledge_all("the message taken");
        st.heard("B", [&] { user.line("B"); });
        st.heard("UA to the DISC", [&] { user.ua(); });

        std::vector<Peer> users;
        for (const char* call : {"QQ1AA", "QQ2BB", "QQ3CC", "QQ4DD", "QQ5EE"}) users.push_back(st.peer(call, "QQ0BRD", 1));
        // Watched in a loop of its own, once the vector has its final size: a push_back may move
        // the peers, and a reference taken earlier would be left dangling.
        for (auto& u : users) st.watch(u);
        for (std::size_t i = 0; i < users.size(); ++i) {
            st.heard("SABM from user " + std::to_string(i + 1), [&] { users[i].sabm(); });
            st.acknowledge_all("its welcome taken");
        }
        // The fifth caller is heard both before and after this hang-up, so the transcript holds
        // the board's answer to the same call in both situations.
        st.heard("the first of them hangs up", [&] { users[0].disc(); });
        st.heard("the fifth again", [&] { users[4].sabm(); });
        st.acknowledge_all("its welcome taken");

        // Saved while the link is running, so the next SABM meets the new setting without a
        // restart.
        kiss_settings(false);
        auto late = st.peer("QQ6FF", "QQ0BRD", 1);
        st.heard("SABM to a board switched off", [&] { late.sabm(); });
    }
    // 31 follows the 30 messages the board was filled with, which is where the message sent with S
    // ALL goes.
    t.board(dir.path(), 31);
    t.expect_as_checked_in();
}

// A user who takes nothing of a listing longer than the send queue and
// keeps sending: what it sends is held, then, past the held input's bound,
// refused (RNR); once it takes the answers it is let go on, sends again
// what was refused and every line is answered.
TEST_F(LinkTranscript, KissBoardUserHeldBack) {
    kiss_settings();
    fill_shared_board(dir.path(), 1000);
    Transcript t("kiss_board_held_back");
    {
        KissScene st(t, logs(), params());
        auto user = st.peer("QQ0BBB", "QQ0BRD", 1);
        behind_a_listing(st, user);
        for (const char* command : {"R 1", "R 2", "R 3"})
            st.heard(std::string(command) + " behind the listing", [&] { user.line(command); });

        std::deque<std::string> to_send;
        // Each line is at most 196 characters, below the packet size of 250, so one line is one
        // I-frame and offer can judge it by a single number.
        for (int i = 0; i < 400; ++i) to_send.push_back("H " + std::to_string(i) + " " + std::string(190, 'x'));
        // One line as an I-frame; taken when the station's N(R) passes it.
        const auto offer = [&] {
            // The number is kept before line() moves it on. If the line had number 7, it counts as
            // taken once the user sees 0 acknowledged; otherwise the number is taken back and the
            // line stays at the front to be sent again.
            const auto ns = user.vs;
            user.line(to_send.front());
            // Sends nothing more; it gives the station's answer time to arrive, so that acked and
            // busy are current when they are looked at.
            st.and_heard([] {});
            if (user.acked == next_seq(ns)) to_send.pop_front();
            else user.rewind();
        };
        // How many lines fit depends on the bound of the held input. The 400 are only a ceiling,
        // and the loop ends at the first RNR.
        t.step("help requests until the user is held back", true);
        while (!user.busy && !to_send.empty()) offer();
        st.record();
        t.step("held back: one more is refused");
        offer();
        t.step("the user takes the answers and sends the rest", true);
        user.acknowledging = true;
        // Acknowledging comes before sending, since it is what empties the station's queue and
        // ends the busy state. The loop stops when nothing is owed and the user is either still
        // held back or has nothing left; the guard ends a run that never settles.
        for (int guard = 0; guard < 100000; ++guard) {
            if (user.owes_acknowledgement())
                st.and_heard([&] { user.rr(); });
            else if (!user.busy && !to_send.empty())
                offer();
            else
                break;
        }
        t.step("left");
        // Zero if every line was taken. A user still held back at the end shows here as a
        // remainder.
        t.line("unsent", std::to_string(to_send.size()));
        t.line("taken", shown(user.text));
    }
    t.expect_as_checked_in();
}

// The TNC goes while a message the link took waits behind a listing the
// user never took: the board still stores it, and the one after it.
TEST_F(LinkTranscript, KissBoardTncLostMidListing) {
    kiss_settings();
    fill_shared_board(dir.path(), 1000);
    Transcript t("kiss_board_tnc_lost");
    {
        KissScene st(t, logs(), params());
        auto user = st.peer("QQ0BBB", "QQ0BRD", 1);
        behind_a_listing(st, user);
        // 38 lines in all: a message with 30 lines of text, a second listing, and another message
        // that has to wait behind that listing too.
        std::vector<std::string> lines{"S QQ0XXX", "sent as the TNC went"};
        for (int i = 1; i <= 30; ++i) lines.push_back("line " + std::to_string(i));
        for (const char* l : {"/EX", "L", "S QQ0YYY", "and one more", "after the second listing", "/EX"})
            lines.push_back(l);
        t.step("two messages behind the listing");
        // No line is taken back and repeated here, so all of them have to fit within the held
        // input; a refused one would leave a gap in the numbers.
        for (const auto& l : lines) st.and_heard([&] { user.line(l); });

        t.step("the TNC goes");
        st.tnc.close_client();
        ASSERT_TRUE(st.sink().wait_for("tnc-disconnected"));
        // The event can come before the board has worked through the held lines to the first save.
        // Recording waits for that save to be pending, so that the transcript does not depend on
        // timing.
        const auto end = std::chrono::steady_clock::now() + kSettleLimit;
        while (st.work.pending() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        st.record();
        st.saves("the saves are written");
    }
    // 1001 is the first number after the 1000 filled in, not a total, as two messages are sent.
    t.board(dir.path(), 1001);
    t.expect_as_checked_in();
}

// The conversation of KissBoard again, but the AGWPE server runs the link layer, so the user's
// side is only C, D and d frames, with no acknowledgements to play.
TEST_F(LinkTranscript, AgwBoard) {
    agw_settings();
    fill_shared_board(dir.path(), 30);
    Transcript t("agw_board");
    {
        AgwScene st(t, logs());
        // An empty step that takes up what the program sends on connecting, so that it does not
        // end up in the first caller's step.
        st.heard("the link is up", [] {});
        const auto from_user = [&](const std::string& line) {
            return [&, line] { st.send('D', "QQ0USR", "BBS-1", line + "\r"); };
        };
        st.heard("C from QQ0USR", [&] { st.send('C', "QQ0USR", "BBS-1", "*** CONNECTED To Station QQ0USR\r"); });
        st.heard("L", from_user("L"));
        st.heard("R 3", from_user("R 3"));
        st.heard("S ALL", from_user("S ALL"));
        st.heard("a subject", from_user("first words"));
        st.heard("a line of text", from_user("the text"));
        st.heard("/EX", from_user("/EX"));
        // Sent only once: there is no frame to refuse and repeat here, so the line has to wait in
        // the program until the save is done.
        st.heard("R 2 while the save is written", from_user("R 2"));
        st.saves("the save is written");
        st.heard("B", from_user("B"));
        st.heard("its d", [&] { st.send('d', "QQ0USR", "BBS-1", "*** DISCONNECTED From Station QQ0USR\r"); });

        for (const char* call : {"QQ1AA", "QQ2BB", "QQ3CC", "QQ4DD", "QQ5EE"})
            st.heard(std::string("C from ") + call,
                     [&] { st.send('C', call, "BBS-1", std::string("*** CONNECTED To Station ") + call + "\r"); });
        st.heard("the first of them hangs up", [&] { st.send('d', "QQ1AA", "BBS-1"); });
        st.heard("the fifth again", [&] { st.send('C', "QQ5EE", "BBS-1", "*** CONNECTED To Station QQ5EE\r"); });
        // QQ2BB has not hung up, so this is a second report of a link the program already has.
        st.heard("the server reports a link again", [&] { st.send('C', "QQ2BB", "BBS-1"); });

        agw_settings(false);
        st.heard("C to a board switched off", [&] { st.send('C', "QQ6FF", "BBS-1"); });
    }
    t.board(dir.path(), 31);
    t.expect_as_checked_in();
}

TEST_F(LinkTranscript, AgwDirectChat) {
    agw_settings();
    Transcript t("agw_direct_chat");
    {
        AgwScene st(t, logs());
        st.heard("the link is up", [] {});
        st.heard("C to the station", [&] { st.send('C', "QQ0CHT", "N0CALL", "*** CONNECTED To Station QQ0CHT\r"); });
        st.heard("a line", [&] { st.send('D', "QQ0CHT", "N0CALL", "hello there\r"); });
        st.heard("a bell", [&] { st.send('D', "QQ0CHT", "N0CALL", ":ring\r"); });
        // Index 0 is the tab shown as C1, the one the caller was given.
        st.command("the operator answers on C1",
                   [&] { return agw_send_data(st.cell, st.sink_ptr(), 0, "hi there"); });
        st.heard("d", [&] { st.send('d', "QQ0CHT", "N0CALL"); });
        every_tab_in_use(st);
        st.heard("C while every tab is in use", [&] { st.send('C', "QQ0DOG", "N0CALL"); });
    }
    t.expect_as_checked_in();
}

// The server goes while a save is written and lines wait behind it: the
// board still takes them.
TEST_F(LinkTranscript, AgwBoardServerLost) {
    agw_settings();
    fill_shared_board(dir.path(), 30);
    Transcript t("agw_board_server_lost");
    {
        AgwScene st(t, logs());
        st.heard("the link is up", [] {});
        st.heard("C from QQ0USR", [&] { st.send('C', "QQ0USR", "BBS-1", "*** CONNECTED To Station QQ0USR\r"); });
        st.heard("a message, and another behind its save", [&] {
            // The first /EX starts a save, and the five lines after it arrive while that save is
            // still pending.
            for (const char* l : {"S ALL", "first", "its body", "/EX", "S ALL", "second", "its body too", "/EX", "R 1"})
                st.send('D', "QQ0USR", "BBS-1", std::string(l) + "\r");
        });
        t.step("the server goes");
        st.server.close_client();
        ASSERT_TRUE(st.sink().wait_for("tnc-disconnected"));
        st.record();
        // Only now are the saves let through. The second message can be stored only after the
        // first save is done, with the server already gone.
        st.saves("the saves are written");
    }
    t.board(dir.path(), 31);
    t.expect_as_checked_in();
}

}  // namespace
}  // namespace vyr::test
