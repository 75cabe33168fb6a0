/*
 * Checks which settings switch the beacon on, when a schedule says to send, and what goes out over
 * KISS and AGW links. Schedule tests feed made-up clock values to one schedule object, so they
 * need no waiting. Task tests save a settings file, start a connection with shortened timings and
 * watch a fake TNC, the event sink and the raw log. The settings must be saved first, since the
 * tests hand the task no beacon text directly. The AGW test calls the send function itself and
 * compares the bytes that reach the server.
 */
#include "beacon/beacon.h"

#include <gtest/gtest.h>

#include "agw/frame.h"
#include "station/events.h"
#include "commands/connection_lookup.h"
#include "commands/tnc_commands.h"
#include "ax25/ax25.h"
#include "files/daily_log.h"
#include "files/settings_file.h"
#include "support/await_on.h"
#include "support/data_folder.h"
#include "support/fake_kiss_tnc.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;

TEST(BeaconConfigOf, EnabledOnlyWithTextAndDestination) {
    auto s = default_settings();
    s.beaconEnabled = true;
    s.beacon = "  hello  ";
    s.beaconDest = "BEACON-2";
    s.beaconVia = " wide1-1 ";
    ASSERT_TRUE(beacon_config(s).has_value());
    // The text loses its outer spaces, but the via string keeps them: it is carried as typed and
    // turned into a path at sending time.
    EXPECT_EQ(*beacon_config(s), (BeaconConfig{"hello", "BEACON-2", " wide1-1 "}));
    auto blank = s;
    // White space alone counts as no text, so the enabled flag by itself does not give a
    // configuration. The destination below follows the same rule.
    blank.beacon = " \t ";
    EXPECT_FALSE(beacon_config(blank).has_value());
    auto no_dest = s;
    no_dest.beaconDest = "  ";
    EXPECT_FALSE(beacon_config(no_dest).has_value());
    auto off = s;
    off.beaconEnabled = false;
    EXPECT_FALSE(beacon_config(off).has_value());
}

// One wake of the schedule: what the settings say and what the clock reads.
struct Wake {
    const char* what;
    std::optional<BeaconConfig> config;
    std::uint64_t interval;
    std::uint64_t now;
    bool sends;
};

// Feeds the rows to a single schedule, so a row's result depends on the rows before it. Inserting,
// removing or reordering a row can change what later rows should expect.
void run_wakes(const std::vector<Wake>& wakes) {
    BeaconSchedule schedule;
    for (const auto& w : wakes) EXPECT_EQ(schedule.on_wake(w.config, w.interval, w.now, 5000), w.sends) << w.what;
}

const BeaconConfig base{"hello", "BEACON", "WIDE1-1"};
// Clock values and intervals in the rows are in milliseconds.
constexpr std::uint64_t minute = 60000;

// The send at 10000 sets the next due time to 70000, so the wake at 60000 stays silent. Disabling
// forgets that schedule: enabling at 90000 starts afresh and sends at 100000, without waiting for
// 130000, one interval after the last send.
TEST(BeaconScheduleWakes, FirstSendAtTheNextWakeThenEveryInterval) {
    run_wakes({
        {"enabled, seen", base, minute, 0, false},
        {"next wake", base, minute, 10000, true},
        {"too early", base, minute, 60000, false},
        {"interval passed", base, minute, 70000, true},
        {"disabled", std::nullopt, minute, 80000, false},
        {"enabled again counts as new", base, minute, 90000, false},
        {"sent at the wake after", base, minute, 100000, true},
    });
}

// A new path, destination or text is treated like a newly enabled beacon: changed at 20000, it
// goes out at 30000 although the last send was at 10000. A new interval instead counts from the
// wake that noticed it: 80000 + 120000 = 200000, which is why 190000, two minutes after the last
// send, is still too early.
TEST(BeaconScheduleWakes, ChangesRearm) {
    auto via = base;
    via.via = "RELAY";
    auto dest = base;
    dest.dest = "ID";
    auto text = base;
    text.text = "other";
    run_wakes({
        {"seen", base, minute, 0, false},
        {"sent", base, minute, 10000, true},
        {"via changed", via, minute, 20000, false},
        {"sent again at the next wake", via, minute, 30000, true},
        {"dest changed", dest, minute, 40000, false},
        {"sent", dest, minute, 50000, true},
        {"text changed", text, minute, 60000, false},
        {"sent", text, minute, 70000, true},
        {"interval changed re-arms one new interval", text, 2 * minute, 80000, false},
        {"not yet", text, 2 * minute, 190000, false},
        {"due", text, 2 * minute, 200000, true},
    });
}

// The due time is an absolute clock value, here 1010000 + 60000 = 1070000. Setting the clock back
// neither sends nor moves it, and a jump far ahead gives one send at that wake.
TEST(BeaconScheduleWakes, WallClockSteps) {
    run_wakes({
        {"seen", base, minute, 1000000, false},
        {"sent", base, minute, 1010000, true},
        {"clock back: waits for the stored due time", base, minute, 500000, false},
        {"still before it", base, minute, 1060000, false},
        {"passed", base, minute, 1070000, true},
        {"clock forward: due at once", base, minute, 9000000, true},
    });
}

class BeaconTaskTest : public test::DataFolderTest {
protected:
    void save_beacon(const std::string& text, const std::string& dest, const std::string& via) {
        auto s = default_settings();
        s.beaconEnabled = true;
        s.beacon = text;
        s.beaconDest = dest;
        s.beaconVia = via;
        s.beaconInterval = 0;  // behaves as 1 minute
        // The save returns a value on failure, so an empty result means the file was written.
        ASSERT_FALSE(save_settings_file(s).has_value());
    }

    // The proportions matter more than the values. The re-arm delay (20 ms) is shorter than a wake
    // (40 ms), so a new beacon is due by the following wake, and a minute (400 ms) spans ten
    // wakes, so sending at each wake can be told from sending at each interval.
    TncTimings fast() const {
        TncTimings t;
        t.beacon_wake = 40ms;
        t.beacon_rearm = 20ms;
        t.beacon_minute = 400ms;
        return t;
    }

    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    Runtime rt{2};
};

TEST_F(BeaconTaskTest, SendsAtTheWakeAfterEnablingThenEveryInterval) {
    save_beacon("  hello  ", "BEACON-2", "wide1-1, relay");
    test::FakeKissTnc tnc;
    auto state = std::make_shared<AppState>();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::await_on(rt, kiss_connect(state, sink, "c1", "", "127.0.0.1", tnc.port(), "qq0aaa", 5, fast()))
                    .is_ok());
    // Three parameter frames, then the beacons.
    const auto frames = tnc.wait_for_frames(4);
    // The clock started before the connect, so this time covers connecting as well. The lower
    // bound stays a little under one 40 ms wake and the upper one is wide enough for a slow
    // machine.
    const auto first_at = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_GE(first_at, 30ms);  // not at the wake that saw it
    EXPECT_LT(first_at, 2s);
    // In KISS, command 0 on port 0 marks a data frame, which sets the beacon apart from the
    // parameter frames before it.
    EXPECT_EQ(frames[3].command, 0x00);
    const auto ui = parse_ax25_frame(frames[3].data);
    ASSERT_TRUE(ui.has_value());
    EXPECT_EQ(ui->dest, "BEACON");
    EXPECT_EQ(ui->dest_ssid, 2);
    EXPECT_EQ(ui->source, "QQ0AAA");
    EXPECT_EQ(ui->source_ssid, 5);
    ASSERT_EQ(ui->via.size(), 2u);
    EXPECT_EQ(ui->via[0].callsign, "WIDE1");
    EXPECT_EQ(ui->via[0].ssid, 1);
    EXPECT_EQ(ui->via[1].callsign, "RELAY");
    // This is the UI control value 0x03 with the poll/final bit 0x10 set. The header text of the
    // report shows it as "UI+".
    EXPECT_EQ(ui->control, 0x13);
    EXPECT_EQ(std::string(ui->info.begin(), ui->info.end()), "hello");

    // The report reaches the sink separately from the frame reaching the TNC, so having the frame
    // does not prove the event is there yet.
    ASSERT_TRUE(test::wait_until([&] { return !sink->named(events::unproto_frame).empty(); }));
    const auto sent = sink->named(events::unproto_frame);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].payload["sent"].get<bool>());
    EXPECT_EQ(sent[0].payload["radio_header"], "radio: fm QQ0AAA-5 to BEACON-2 via WIDE1-1 RELAY ctl UI+ pid=F0(Text) len 5");

    // The next one an interval (400 ms) later, not at the next wakes.
    std::this_thread::sleep_for(200ms);
    // 200 ms covers about five wakes but only half an interval, so a fifth frame here would mean
    // that the schedule was ignored.
    EXPECT_EQ(tnc.frames().size(), 4u);
    EXPECT_EQ(tnc.wait_for_frames(5).size(), 5u);
    EXPECT_EQ(tnc.frames()[4], frames[3]);
}

TEST_F(BeaconTaskTest, SendErrorsGoToTheRawLogAndTheTaskGoesOn) {
    save_beacon("hello", "BEACON", "");
    auto conn = new_connection("c1", "", "127.0.0.1", 8001, TncProtocol::KISS, std::nullopt, "QQ0AAA", 0,
                               app_host_from_sink(sink), LinkParams{}, fast());
    conn.connected = true;  // but without a writer
    auto cell = make_connection_cell(std::move(conn));
    auto task = spawn_beacon_task(rt.executor(), cell, sink, false);
    const auto line = "Beacon send failed: Not connected to TNC";
    EXPECT_TRUE(test::wait_until([&] { return test::read_log(log_file_path("raw")).find(line) != std::string::npos; }));
    EXPECT_FALSE(task.is_finished());
    EXPECT_TRUE(sink->named(events::unproto_frame).empty());  // nothing reported for a failed send
    {
        // The task uses the same connection from the runtime, so the flag is changed under the
        // cell's lock. The inner block releases the lock before the wait, leaving the task free to
        // see the change.
        auto lock = cell->lock();
        cell->conn.connected = false;
    }
    EXPECT_TRUE(test::wait_until([&] { return task.is_finished(); }));  // ends at its next wake
}

TEST_F(BeaconTaskTest, TooLongAPathIsRefusedNotEncoded) {
    // Nine digipeaters, one more than an AX.25 path may hold.
    save_beacon("hello", "BEACON", "A1,A2,A3,A4,A5,A6,A7,A8,A9");
    test::FakeKissTnc tnc;
    auto state = std::make_shared<AppState>();
    ASSERT_TRUE(test::await_on(rt, kiss_connect(state, sink, "c1", "", "127.0.0.1", tnc.port(), "QQ0AAA", 0, fast()))
                    .is_ok());
    const auto line = "Beacon send failed: Too many digipeaters (at most 8)";
    EXPECT_TRUE(test::wait_until([&] { return test::read_log(log_file_path("raw")).find(line) != std::string::npos; }));
    // Counted after the log line has appeared, so a send was already tried and refused by then.
    EXPECT_EQ(tnc.frames().size(), 3u);  // the parameter frames only
}

}  // namespace
}  // namespace vyr

namespace vyr {
namespace {

class AgwBeaconTest : public test::DataFolderTest {};

TEST_F(AgwBeaconTest, SendsAnMFrameOrAVFrameWithAPathAndNoMonitorReport) {
    test::FakeKissTnc server;  // used as a plain byte sink here
    Runtime rt(1);
    auto streams = std::get<TncStreams>(test::await_on(rt, connect_tnc_tcp(*DialPermit::take(), server.address(), "AGWPE")));
    ASSERT_TRUE(server.wait_for_clients(1));
    auto sink = std::make_shared<RecordingSink>();
    auto conn = new_connection("a", "", server.host(), server.port(), TncProtocol::AGW, std::move(streams.writer),
                               "QQ0AAA", 2, app_host_from_sink(sink), LinkParams{});
    const std::vector<std::string> path{"WIDE1-1"};
    const auto text = text_bytes("hello");
    // A byte stream has no borders between frames, so the two expected frames are joined in
    // sending order and compared as one run.
    auto expected = agw_unproto_frame("QQ0AAA", 2, "BEACON", 0, text);
    const auto with_path = agw_unproto_via_frame("QQ0AAA", 2, "BEACON", 0, path, text);
    expected.insert(expected.end(), with_path.begin(), with_path.end());

    EXPECT_FALSE(send_beacon(conn, BeaconConfig{"hello", "BEACON", ""}, sink, true).has_value());
    EXPECT_FALSE(send_beacon(conn, BeaconConfig{"hello", "BEACON", "wide1-1"}, sink, true).has_value());
    EXPECT_TRUE(test::wait_until([&] { return server.received().size() >= expected.size(); }));
    // The wait ends once enough bytes are in; the exact comparison also catches wrong or surplus
    // bytes.
    EXPECT_EQ(server.received(), expected);
    // Unlike the KISS beacon above, a successful send here leaves no event in the sink.
    EXPECT_TRUE(sink->events().empty());

    conn.writer.reset();
    EXPECT_EQ(send_beacon(conn, BeaconConfig{"hello", "BEACON", ""}, sink, true).value(), "Not connected to TNC");
}

}  // namespace
}  // namespace vyr
