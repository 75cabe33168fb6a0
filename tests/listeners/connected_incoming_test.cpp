// Remote stations connecting to the station: board users on the board
// callsign, direct chats on the station callsign, and the refusals when
// every slot or tab is taken.
#include <gtest/gtest.h>

#include "board/shared_store.h"
#include "support/full_disk.h"
#include "support/held_work.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>
#include "integration/board_caller.h"
#include "integration/connected_fixture.h"
#include "listeners/board_user.h"
#include "listeners/kiss_listeners.h"
#include "files/daily_log.h"
#include "support/log_write_recorder.h"

namespace vyr::test {
namespace {

using Incoming = BoardStationTest;

// Writes a one-line message to QQ0CCC up to its "/EX"; false when a prompt
// did not come. The save's answer is the test's to wait for.
bool write_message(Caller& user) {
    user.line("S QQ0CCC");
    if (!user.read_until("SUBJECT")) return false;
    user.line("Hello");
    if (!user.read_until("END WITH /EX")) return false;
    user.line("first line");
    user.line("/EX");
    return true;
}

TEST_F(Incoming, BoardUserListsSendsAndHangsUp) {
    auto user = caller(*station, "QQ0BBB", "QQ0BRD", 1);
    user.connect();
    ASSERT_TRUE(user.read_until("ENTER COMMAND"));
    EXPECT_EQ(user.frames_to_me().front().control, UA);
    EXPECT_EQ(user.frames_to_me().front().source, "QQ0BRD");
    EXPECT_EQ(occupied_slots(), 1u);
    EXPECT_TRUE(station->events("session-connected").empty());  // board users are quiet

    ASSERT_TRUE(write_message(user));
    ASSERT_TRUE(user.read_until("MESSAGE SAVED"));
    user.line("L");
    ASSERT_TRUE(user.read_until("QQ0CCC"));

    const auto before = user.frames_to_me().size();
    user.line("B");
    // The station's frames of one read leave together, so the RR that
    // answers the poll of "B" (resolved after the board's hang-up) arrives
    // with the DISC, right behind it.
    ASSERT_TRUE(eventually([&] {
        const auto f = user.frames_to_me();
        return std::any_of(f.begin() + static_cast<std::ptrdiff_t>(std::min(before, f.size())), f.end(),
                           [](const Ax25Frame& frame) { return frame.control == DISC; });
    }));
    EXPECT_TRUE(eventually([&] { return occupied_slots() == 0; }));
    const auto store = open_board_store(dir.path());
    EXPECT_EQ(store->lock()->messages.size(), 1u);
}

TEST_F(Incoming, MessageSaveRunsOffTheLinkAndIsAnsweredBeforeTheNextCommand) {
    HeldWork work;
    station->with_conn([&](Connection& c) { c.post_blocking = work.poster(); });
    auto user = caller(*station, "QQ0BBB", "QQ0BRD", 1);
    user.connect();
    ASSERT_TRUE(user.read_until("ENTER COMMAND"));
    work.run_all();  // the heard list
    ASSERT_TRUE(write_message(user));
    ASSERT_TRUE(eventually([&] { return work.pending() == 1; }));
    // The user asks for the list before the save is written: the station
    // holds it back (RNR) and takes the question only after the save's
    // answer, so that answer cannot be overtaken.
    user.line("L");
    ASSERT_TRUE(user.play_until([&] { return user.held_back(); }));
    EXPECT_EQ(user.untaken(), 1u);
    EXPECT_EQ(user.text().find("MESSAGE SAVED"), std::string::npos);

    // The save reaches the disk while the link's lock is held elsewhere.
    const auto data_file = dir.path() / "pbbs_data.json";
    std::thread writer;
    station->with_conn([&](Connection&) {
        writer = std::thread([&] { work.run_all(); });
        EXPECT_TRUE(eventually([&] { return read_file(data_file).find("first line") != std::string::npos; }))
            << "the save waited for the link";
    });
    writer.join();
    ASSERT_TRUE(user.read_until("QQ0CCC"));
    const auto saved = user.text().find("MESSAGE SAVED to #");
    ASSERT_NE(saved, std::string::npos);
    EXPECT_LT(saved, user.text().find("QQ0CCC"));
    EXPECT_EQ(open_board_store(dir.path())->lock()->messages.size(), 1u);
}

// The board's answer to a save that failed and the store agree: what the
// user was told failed is not listed (also not to the line that waited for
// the save's answer) and is not written by the next save.
TEST_F(Incoming, AFailedSaveIsAnsweredAsFailedAndTheBoardForgetsItsChange) {
    {
        const auto shared = open_board_store(dir.path());
        const auto store = shared->lock();
        const auto message = [](std::uint32_t id, const char* from, const char* to, const char* subject) {
            BbsMessage m;
            m.id = id;
            m.st = "P";
            m.from = from;
            m.to = to;
            m.date = "03/01/25 10:00:00";
            m.subject = subject;
            m.body = "body";
            return m;
        };
        auto to_me = message(2, "QQ0AAA", "QQ0BBB", "kept to myself");
        to_me.read = true;
        store->messages = {message(1, "QQ0BBB", "ALL", "kept bulletin"), to_me};
        store->next_id = 3;
        ASSERT_FALSE(save_board_data(*store));
    }
    HeldWork work;
    station->with_conn([&](Connection& c) { c.post_blocking = work.poster(); });
    auto user = caller(*station, "QQ0BBB", "QQ0BRD", 1);
    user.connect();
    ASSERT_TRUE(user.read_until("ENTER COMMAND"));
    work.run_all();  // the heard list

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> steps;  // line, what the board answers before the next
        const char* listed_after;
    };
    const Case cases[] = {
        {"message stored", {{"S ALL", "SUBJECT"}, {"failed bulletin", "END WITH /EX"}, {"body", ""}, {"/EX", ""}},
         nullptr},
        {"message deleted", {{"K 1", "(y/N)"}, {"y", ""}}, "kept bulletin"},
        {"read messages killed", {{"KM", "(y/N)"}, {"y", ""}}, "kept to myself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [line, answer] : c.steps) {
            user.mark();
            user.line(line);
            if (!answer.empty()) {
                ASSERT_TRUE(user.read_until(answer));
            }
        }
        ASSERT_TRUE(eventually([&] { return work.pending() == 1; }));
        user.mark();
        user.line("L");  // held back until the save's answer
        ASSERT_TRUE(user.play_until([&] { return user.held_back(); }));
        EXPECT_EQ(user.untaken(), 1u);
        {
            FullDisk full;
            work.run_all();
        }
        ASSERT_TRUE(user.read_until("end of messages"));
        const auto text = user.since_mark();
        const auto failed = text.find("*** SAVE FAILED (see Log viewer)");
        ASSERT_NE(failed, std::string::npos) << text;
        EXPECT_LT(failed, text.find("end of messages"));
        EXPECT_EQ(text.find("failed bulletin"), std::string::npos) << text;
        if (c.listed_after) {
            EXPECT_NE(text.find(c.listed_after), std::string::npos) << text;
        }
    }
    user.mark();
    user.line("S ALL");
    ASSERT_TRUE(user.read_until("SUBJECT"));
    user.line("saved bulletin");
    ASSERT_TRUE(user.read_until("END WITH /EX"));
    user.line("/EX");
    ASSERT_TRUE(eventually([&] { return work.pending() == 1; }));
    work.run_all();
    ASSERT_TRUE(user.read_until("MESSAGE SAVED to # 4"));
    const auto on_disk = read_file(dir.path() / "pbbs_data.json");
    EXPECT_EQ(on_disk.find("failed bulletin"), std::string::npos);
    for (const char* kept : {"kept bulletin", "kept to myself", "saved bulletin"})
        EXPECT_NE(on_disk.find(kept), std::string::npos) << kept;
}

TEST_F(Incoming, FourBoardUsersAndARefusedFifth) {
    std::vector<Caller> users;
    for (const char* call : {"QQ1AA", "QQ2BB", "QQ3CC", "QQ4DD"}) {
        users.push_back(caller(*station, call, "QQ0BRD", 1));
        users.back().connect();
        ASSERT_TRUE(users.back().read_until("ENTER COMMAND")) << call;
    }
    EXPECT_EQ(occupied_slots(), 4u);
    auto fifth = caller(*station, "QQ5EE", "QQ0BRD", 1);
    fifth.connect();
    ASSERT_TRUE(eventually([&] { return !fifth.frames_to_me().empty(); }));
    const auto dm = fifth.frames_to_me().front();
    EXPECT_EQ(dm.control, 0x1F);  // DM, F copied from the SABM's P
    EXPECT_EQ(dm.source, "QQ0BRD");
    EXPECT_EQ(dm.source_ssid, 1);

    // One leaves with "B"; the fifth gets in on its next try.
    users[0].line("B");
    ASSERT_TRUE(eventually([&] { return occupied_slots() == 3; }));
    fifth.connect();
    EXPECT_TRUE(fifth.read_until("ENTER COMMAND"));
}

TEST_F(Incoming, FinishedSessionsFreeTheirSlots) {
    std::vector<Caller> users;
    for (const char* call : {"QQ1AA", "QQ2BB", "QQ3CC", "QQ4DD"}) {
        users.push_back(caller(*station, call, "QQ0AAA", 0));
        users.back().connect();
    }
    ASSERT_TRUE(eventually([&] { return station->events("session-connected").size() == 4; }));
    for (auto& u : users) u.remote().send("QQ0AAA", 0, DISC, true);  // each hangs up
    ASSERT_TRUE(eventually([&] { return station->events("session-disconnected").size() == 4; }));
    auto fifth = caller(*station, "QQ5EE", "QQ0AAA", 0);
    fifth.connect();
    ASSERT_TRUE(eventually([&] { return station->events("session-connected").size() == 5; }));
    EXPECT_EQ(station->events("session-connected")[4].payload["remote"], "QQ5EE");
}

TEST_F(Incoming, BoardSwitchedOffIgnoresConnects) {
    write_settings([](AppSettings& s) {
        s.callsign = "QQ0AAA";
        s.messageBoardCallsign = "QQ0BRD";
        s.messageBoardSsid = 1;
    });
    auto user = caller(*station, "QQ0BBB", "QQ0BRD", 1);
    user.connect();
    const auto raw = [] { return test::read_log(log_file_path("raw")); };
    ASSERT_TRUE(eventually([&] {
        return raw().find("Message board: ignoring SABM from QQ0BBB-0 to QQ0BRD (board disabled)") !=
               std::string::npos;
    }));
    EXPECT_TRUE(user.frames_to_me().empty());
    EXPECT_EQ(occupied_slots(), 0u);
}

TEST_F(Incoming, DirectChatOpensOnFirstFreeTab) {
    // Tab C1 is busy with a link of the operator's own.
    station->with_conn([](Connection& c) {
        c.sessions[0].state = SessionState::Connected;
        c.sessions[0].remote = "QQ9ZZ";
    });
    auto chat = caller(*station, "QQ0BBB", "QQ0AAA", 0);
    chat.connect();
    ASSERT_TRUE(station->wait_event("session-connected"));
    EXPECT_EQ(station->events("session-connected")[0].payload.dump(),
              R"({"tab":1,"remote":"QQ0BBB","incoming":true})");
    ASSERT_TRUE(eventually([&] { return !chat.frames_to_me().empty(); }));
    EXPECT_EQ(chat.frames_to_me().front().control, UA);

    chat.line("hello :ring");
    ASSERT_TRUE(station->wait_event("session-iframe"));
    EXPECT_EQ(station->events("session-iframe")[0].payload["tab"], 1);
    chat.line(" :BELL ");
    ASSERT_TRUE(station->wait_event("chat-bell"));
    EXPECT_EQ(station->events("chat-bell")[0].payload.dump(), R"({"tab":1})");

    // Tearing the link down stops the chat's timers and their task.
    auto timers = station->with_conn([](Connection& c) { return c.incoming_sessions[0]->timer_task; });
    ASSERT_TRUE(timers.has_value());
    station->with_conn([](Connection& c) {
        ASSERT_TRUE(c.incoming_sessions[0]->deadlines.keepalive);
        reset_tnc_state(c);
        EXPECT_FALSE(next_deadline(*c.incoming_sessions[0]));
    });
    EXPECT_TRUE(timers->is_aborted());
}

// The listeners answer on the callsigns of the current settings while the
// link runs: a save or an edit by hand is followed at the next frame; the
// texts are trimmed and upper-cased as typed.
TEST_F(Incoming, ListenersFollowSettingsSavedAndEditedByHand) {
    auto first = caller(*station, "QQ0DDD", "QQ0BRD", 1);
    first.connect();
    ASSERT_TRUE(first.read_until("ENTER COMMAND"));

    AppSettings s = default_settings();
    s.callsign = "QQ0AAA";
    s.messageBoardEnabled = true;
    s.messageBoardCallsign = " qq0nbd ";
    s.messageBoardSsid = 2;
    ASSERT_FALSE(save_settings_file(s).has_value());

    auto user = caller(*station, "QQ0BBB", "QQ0NBD", 2);
    user.connect();
    ASSERT_TRUE(user.read_until("ENTER COMMAND"));
    EXPECT_EQ(user.frames_to_me().front().source, "QQ0NBD");
    // The receive loop hands a read's log entries to the writer once the
    // read is handled, which may be just after its answer reached the caller.
    EXPECT_TRUE(eventually([] {
        return test::read_log(log_file_path("raw"))
                   .find("Message board: listener for QQ0NBD active (settings picked up mid-session)") !=
               std::string::npos;
    }));

    s.callsign = "qq0xyz-3";
    write_file(settings_file_path(), settings_to_json(s).dump(2));
    auto chat = caller(*station, "QQ0CCC", "QQ0XYZ", 3);
    chat.connect();
    ASSERT_TRUE(station->wait_event("session-connected"));
    EXPECT_EQ(station->events("session-connected")[0].payload["remote"], "QQ0CCC");
    ASSERT_TRUE(eventually([&] { return !chat.frames_to_me().empty(); }));
    EXPECT_EQ(chat.frames_to_me().front().control, UA);
    EXPECT_EQ(chat.frames_to_me().front().source, "QQ0XYZ");
}

TEST_F(Incoming, DirectChatRefusedWhenEveryTabIsInUse) {
    station->with_conn([](Connection& c) {
        for (auto& s : c.sessions) {
            s.state = SessionState::Connected;
            s.remote = "QQ9ZZ";
        }
    });
    auto chat = caller(*station, "QQ0BBB", "QQ0AAA", 0);
    chat.connect();
    ASSERT_TRUE(eventually([&] { return chat.frames_to_me().size() >= 2; }));
    // The DISC follows the notice after its pause, and not before.
    ASSERT_TRUE(station->clock->wait_for_sleepers(1));
    station->clock->advance(kBusyDiscDelay - 1ms);
    EXPECT_EQ(chat.frames_to_me().size(), 2u);
    station->clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return chat.frames_to_me().size() >= 3; }));
    const auto f = chat.frames_to_me();
    EXPECT_EQ(f[0].control, UA);
    EXPECT_EQ(f[1].control, 0x00);
    EXPECT_EQ(info_of(f[1]), "*** ALL CONNECTIONS BUSY - TRY AGAIN LATER ***\r");
    EXPECT_EQ(f[2].control, DISC);
    EXPECT_EQ(occupied_slots(), 0u);
    EXPECT_TRUE(station->events("session-connected").empty());
    // Every refusal frame is shown as sent.
    std::size_t sent = 0;
    for (const auto& e : station->events("unproto-frame")) sent += e.payload["sent"] == true;
    EXPECT_EQ(sent, 3u);
}

TEST_F(Incoming, RepeatedDiscAfterCloseGetsDm) {
    // The peer hangs up, our UA is lost, and it repeats its DISC: the
    // finished session still answers it, so the peer stops retrying.
    struct Case {
        const char* name;
        const char* to;
        std::uint8_t to_ssid;
    };
    const Case cases[] = {{"board user", "QQ0BRD", 1}, {"direct chat", "QQ0AAA", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = caller(*station, std::string("QQ7") + (c.to_ssid ? "BB" : "CC"), c.to, c.to_ssid);
        peer.connect();
        ASSERT_TRUE(eventually([&] { return !peer.frames_to_me().empty(); }));
        ASSERT_EQ(peer.frames_to_me().front().control, UA);

        const auto before_close = peer.frames_to_me().size();
        peer.remote().send(c.to, c.to_ssid, DISC, true);
        ASSERT_TRUE(eventually([&] {
            const auto f = peer.frames_to_me();
            return f.size() > before_close && f.back().control == UA;
        }));

        const auto before_repeat = peer.frames_to_me().size();
        peer.remote().send(c.to, c.to_ssid, DISC, true);
        ASSERT_TRUE(eventually([&] { return peer.frames_to_me().size() > before_repeat; }));
        const auto dm = peer.frames_to_me()[before_repeat];
        EXPECT_EQ(dm.control, 0x1F);  // DM, F answering the DISC's P
        EXPECT_EQ(dm.source, c.to);
        EXPECT_EQ(dm.source_ssid, c.to_ssid);
        // Once it has answered, the finished session gives its slot back.
        EXPECT_TRUE(eventually([&] { return occupied_slots() == 0; }));
    }
}

// A user who never acknowledges and keeps sending "H" after "H" whatever
// it is told: once the queue is full what it sends is held, unanswered,
// and once that passes its bound every frame is refused (RNR, V(R) stays),
// so nothing has to be dropped and the backlog stays bounded.
TEST_F(Incoming, SilentBoardUserCannotGrowTheBacklog) {
    // The station never gives up polling the user.
    station->with_conn([](Connection& c) { c.params.t1_ms = 600000; });
    Remote user(station->tnc, "QQ0BBB");
    const auto answers = [&](std::uint8_t type) {  // S-frames with F to the user: one per frame it sent
        std::size_t n = 0;
        for (const auto& f : user.heard())
            n += f.dest == "QQ0BBB" && (f.control & 0x1F) == (type | 0x10);
        return n;
    };
    user.send("QQ0BRD", 1, SABM, true);
    ASSERT_TRUE(eventually([&] {
        return station->with_conn([](Connection& c) {
            return c.incoming_sessions[0] && c.incoming_sessions[0]->state == SessionState::Connected;
        });
    }));
    constexpr std::size_t kFrames = 400;
    const std::string help = "H " + std::string(196, 'x') + "\r";
    std::size_t largest_queue = 0, largest_input = 0, taken = 0;
    for (std::size_t sent = 0; sent < kFrames; ++sent) {
        user.send("QQ0BRD", 1, static_cast<std::uint8_t>(ctl_iframe(0, sent % 8) | 0x10), true, help);
        // Each frame is answered before the next goes, so the backlog is seen growing.
        ASSERT_TRUE(eventually([&] { return answers(0x01) + answers(0x05) == sent + 1; })) << sent;
        station->with_conn([&](Connection& c) {
            const auto& slot = c.incoming_sessions[0];
            ASSERT_TRUE(slot.has_value()) << "the user is kept, only held back";
            largest_queue = std::max(largest_queue, send_queue_bytes(*slot));
            largest_input = std::max(largest_input, held_input_bytes(*slot));
            if (sent == taken) taken += slot->vr == (sent + 1) % 8;
        });
    }
    EXPECT_GT(taken, 50u);
    EXPECT_LT(taken, kFrames);
    // The frame that took the held input past its bound is acknowledged
    // with RNR (taken, no more); every frame after it is refused with RNR.
    EXPECT_EQ(answers(0x01), taken - 1);
    EXPECT_EQ(answers(0x05), kFrames - taken + 1);
    EXPECT_GT(largest_queue, kSendQueueLimit / 2);
    EXPECT_LE(largest_queue, kSendQueueLimit + 1024) << "the bound and at most one help text";
    EXPECT_GE(largest_input, kHeldInputBound);
    EXPECT_LE(largest_input, kHeldInputBound + help.size()) << "the bound and the frame that passed it";
    // Nothing but the first frame was ever in flight.
    std::size_t iframes = 0;
    for (const auto& f : user.heard()) iframes += f.dest == "QQ0BBB" && is_i(f);
    EXPECT_EQ(iframes, 1u);
}

// An answer longer than the send queue's bound reaches a user who takes it,
// and what the user sent meanwhile is answered after it.
TEST_F(Incoming, LongHeardListReachesAnAcknowledgingUserWhole) {
    constexpr int kStations = 3000;  // about 90 KB of "J"
    {
        const auto store = open_board_store(dir.path());
        auto s = store->lock();
        for (int i = 0; i < kStations; ++i) {
            char time[32];
            std::snprintf(time, sizeof time, "01/01/25 %02d:%02d:%02d", i / 3600, i / 60 % 60, i % 60);
            s->heard["QQ" + std::to_string(i)] = time;
        }
    }
    auto user = caller(*station, "QQ0BBB", "QQ0BRD", 1);
    user.connect();
    ASSERT_TRUE(user.read_until("ENTER COMMAND"));
    user.line("J");
    user.line("L");
    ASSERT_TRUE(user.read_until("end of messages"));
    const auto& text = user.text();
    std::size_t at = 0;
    for (int i = kStations - 1; i >= 0; --i) {  // the latest first
        char line[32];
        std::snprintf(line, sizeof line, "%-10s 01/01/25 %02d:%02d:%02d", ("QQ" + std::to_string(i)).c_str(),
                      i / 3600, i / 60 % 60, i % 60);
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line;
    }
    EXPECT_LT(at, text.find("end of messages"));
    EXPECT_EQ(occupied_slots(), 1u);
}

// A received path longer than AX.25's 8 digipeaters is shown in the monitor
// and answered by nothing, to the board or the station callsign, whether it
// opens a session or belongs to one; 8 digipeaters are still answered.
TEST_F(Incoming, PathOfMoreThanEightDigipeatersIsNeverAnswered) {
    struct Case {
        const char* name;
        const char* to;
        std::uint8_t to_ssid;
        bool connected_first;  // the caller first opens a session without digipeaters
        std::uint8_t control;
        const char* info;
    };
    const Case cases[] = {
        {"SABM to the board", "QQ0BRD", 1, false, SABM, ""},
        {"SABM to the station", "QQ0AAA", 0, false, SABM, ""},
        {"I-frame to the board", "QQ0BRD", 1, true, static_cast<std::uint8_t>(ctl_iframe(0, 0) | 0x10), "L\r"},
        {"RR poll to the board", "QQ0BRD", 1, true, ctl_rr(0, true), ""},
        {"DISC to the board", "QQ0BRD", 1, true, DISC, ""},
        {"I-frame to a chat", "QQ0AAA", 0, true, static_cast<std::uint8_t>(ctl_iframe(0, 0) | 0x10), "hi\r"},
    };
    for (const auto& c : cases) {
        for (const std::size_t digis : {std::size_t{8}, std::size_t{9}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(digis) + " digipeaters");
            station = std::make_unique<Station>("QQ0AAA", fast_params());
            auto user = caller(*station, "QQ0BBB", c.to, c.to_ssid);
            if (c.connected_first) {
                user.connect();
                ASSERT_TRUE(eventually([&] { return !user.frames_to_me().empty(); }));
                // Whatever the welcome sends has gone out before the probe.
                ASSERT_TRUE(eventually([&] { return occupied_slots() == 1; }));
                std::this_thread::sleep_for(20ms);
            }
            const auto before = user.frames_to_me().size();
            std::vector<std::string> path;
            for (std::size_t i = 1; i <= digis; ++i) path.push_back("DIGI" + std::to_string(i));
            user.remote().send(c.to, c.to_ssid, c.control, true, c.info, path);
            // The link handles its frames in order: once a later caller is
            // answered, any answer to the probe has gone out before it.
            auto marker = caller(*station, "QQ0MRK", "QQ0BRD", 1);
            marker.connect();
            ASSERT_TRUE(eventually([&] { return !marker.frames_to_me().empty(); }));
            const auto after = user.frames_to_me().size();
            if (digis > 8)
                EXPECT_EQ(after, before);
            else
                EXPECT_GT(after, before);
            const auto shown = station->events("unproto-frame");
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const RecordedEvent& e) {
                return e.payload["digis"].size() == digis && e.payload["source"] == "QQ0BBB";
            }));
        }
    }
}

// Frames that arrive in one read are each logged and then handled before the
// next, and the read's entries reach the raw log in one write: the board's
// connect line sits between the two dumps, all three in the same write.
TEST_F(Incoming, TheRawLogShowsWhatEachFrameCausedRightAfterItsDumpInOneWrite) {
    const auto raw = log_file_path("raw");
    flush_logs();
    const auto before = std::filesystem::exists(raw) ? read_file(raw).size() : 0;
    test::LogWriteRecorder recorder("KISS RX");
    const auto sabm = build_frame("QQ0BRD", 1, "QQ0BBB", 0, SABM | 0x10, {}, {}, true);
    const auto ui = build_ui_frame("QQ0CCC", 0, "QQ0DDD", 0, text_bytes("after the connect"), {});
    auto bytes = kiss_wrap(sabm);
    const auto second = kiss_wrap(ui);
    bytes.insert(bytes.end(), second.begin(), second.end());
    station->tnc.send(bytes);

    std::string log;
    const bool both = eventually([&] {
        log = read_file(raw).substr(before);
        const auto first = log.find("KISS RX");
        return first != std::string::npos && log.find("KISS RX", first + 1) != std::string::npos;
    });
    recorder.stop();
    ASSERT_TRUE(both) << log;
    const auto first_dump = log.find("KISS RX");
    const auto connected = log.find("connected to board callsign");
    const auto second_dump = log.find("KISS RX", first_dump + 1);
    ASSERT_NE(connected, std::string::npos) << log;
    EXPECT_LT(first_dump, connected) << log;
    EXPECT_LT(connected, second_dump) << log;
    const auto with_dumps = recorder.writes();
    ASSERT_EQ(with_dumps.size(), 1u) << "one read, one write";
    const auto& write = with_dumps[0];
    EXPECT_NE(log.find(write), std::string::npos) << write;
    const auto in_write = write.find("connected to board callsign");
    ASSERT_NE(in_write, std::string::npos) << write;
    EXPECT_LT(write.find("KISS RX"), in_write) << write;
    EXPECT_NE(write.find("KISS RX", in_write), std::string::npos) << write;
}

TEST_F(Incoming, TrafficWithoutSessionIsDropped) {
    auto stray = caller(*station, "QQ0BBB", "QQ0BRD", 1);
    stray.remote().send("QQ0BRD", 1, ctl_iframe(0, 0), true, "L\r");
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(stray.frames_to_me().empty());
    EXPECT_EQ(occupied_slots(), 0u);
}

}  // namespace
}  // namespace vyr::test
