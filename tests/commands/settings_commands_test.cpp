/*
 * Runs the load, save, reset and window-state commands against a real settings file in the
 * fixture's folder. A test usually builds a record from JSON, stores it, then checks up to three
 * results: the reply, the file (as raw text or read back as a record) and the change text in the
 * settings log. The steps within a test depend on their order, because a save's change text
 * compares the new record with what the step before left on disk. A helper class that holds a save
 * in the middle of its write serves the test of loading during a slow save.
 */
#include "commands/settings_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "files/daily_log.h"
#include "files/file_write.h"
#include "files/settings_file.h"
#include "support/settings_print.h"
#include "support/data_folder.h"

namespace vyr {
namespace {

using test::read_file;
using test::write_file;

class SettingsCommandsTest : public test::DataFolderTest {
protected:
    // Tests look at the file through this path for its raw text and through settings_file_path()
    // in stored() for its values, so both must name the same file.
    std::filesystem::path main() const { return dir / "settings.json"; }
    std::filesystem::path bak() const { return dir / "settings.json.bak"; }

    // The change texts of the "settings saved" lines logged so far.
    std::vector<std::string> saved_lines() const {
        std::vector<std::string> out;
        const auto log = test::read_log(log_file_path("settings"));
        std::size_t pos = 0;
        while (pos < log.size()) {
            // For a last line without a newline, end is npos and the count passed to substr is
            // huge; substr cuts it at the end of the log, and pos then moves to log.size(), which
            // ends the loop.
            const auto end = log.find('\n', pos);
            const auto line = log.substr(pos, end - pos);
            pos = end == std::string::npos ? log.size() : end + 1;
            const std::string marker = "] settings saved: ";
            const auto at = line.find(marker);
            if (at == std::string::npos) continue;  // a load's own line: a repair, a file not read
            // The time stamp "[HH:MM:SS" fills indexes 0 to 8, so the marker's closing bracket
            // belongs at 9. The check is not fatal: a line with another prefix fails the test but
            // is still collected.
            EXPECT_EQ(at, 9u) << "line starts with [HH:MM:SS]: " << line;
            out.push_back(line.substr(at + marker.size()));
        }
        return out;
    }
    // The placeholder keeps an empty log apart from a save that logged "no changes", and avoids
    // calling back() on an empty vector.
    std::string last_change() const {
        const auto lines = saved_lines();
        return lines.empty() ? "<none>" : lines.back();
    }

    // Keys left out of the JSON come back with their defaults. If the value is refused, the
    // failure is recorded with the JSON text and defaults are returned, so std::get does not throw
    // over the useful message.
    static AppSettings record(const std::string& json) {
        auto r = settings_from_value(Json::parse(json));
        EXPECT_TRUE(std::holds_alternative<AppSettings>(r)) << json;
        return std::holds_alternative<AppSettings>(r) ? std::get<AppSettings>(r) : AppSettings{};
    }
    // These are the values as read, with the read clamps applied; use read_file(main()) to see
    // what was really written. If the file does not parse into settings, std::get throws and the
    // test fails there.
    static AppSettings stored() { return std::get<AppSettings>(read_settings_file(dir_main())); }
    static std::filesystem::path dir_main() { return settings_file_path(); }
    // ASSERT_TRUE can be used here because the function returns void. It leaves only this helper,
    // so the calling test goes on after a failed save.
    static void save_ok(const AppSettings& s) {
        const auto r = save_settings(s);
        ASSERT_TRUE(r.is_ok()) << r.error();
        EXPECT_TRUE(r.value().is_null());
    }
};

// A save_settings command on a disk that holds its writes until released:
// it runs on a thread of its own and holds the settings file's lock all that
// time, as a save does across a slow disk's syncs.
class SaveOnASlowDisk {
public:
    // Returns once the save is stopped inside its first write, so a test can rely on that state
    // straight away. The save has to reach a write for the constructor to return.
    explicit SaveOnASlowDisk(AppSettings settings) {
        // The hook goes in before the thread starts, or the first write could slip past it. The
        // thread check comes first in the condition, so a write from another thread neither waits
        // nor uses up the one hold in holding_.
        testing_only::set_write_function([this](int fd, const void* data, std::size_t size) -> ssize_t {
            // Its first write waits; the rest go at once.
            if (std::this_thread::get_id() == saver_.load() && !holding_.exchange(true)) {
                held_.set_value();
                release_.get_future().wait();
            }
            return ::write(fd, data, size);
        });
        auto held = held_.get_future();
        thread_ = std::thread([this, settings = std::move(settings)] {
            saver_ = std::this_thread::get_id();
            result_ = save_settings(settings);
            // A default id matches no running thread, so from here on the hook lets all writes
            // through.
            saver_ = std::thread::id();
        });
        held.wait();
    }
    // The hook captures this, so it is removed before the members go away, and only after the
    // saver has been joined and can no longer be inside it.
    ~SaveOnASlowDisk() {
        release();
        testing_only::set_write_function({});
    }
    void release() {
        // A second call, such as the destructor's after a test has released the save itself, does
        // nothing. Without this check set_value would throw on a promise already set.
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }
    // Read this after release(): the saver's thread writes result_, and the join is what makes the
    // value visible and final.
    const CommandResult& result() const { return result_; }

private:
    std::atomic<std::thread::id> saver_;
    std::atomic<bool> holding_{false};
    std::promise<void> held_, release_;
    // Started in the constructor's body, when all members exist, so result_ may stand below it
    // although the thread writes to it.
    std::thread thread_;
    CommandResult result_ = CommandResult::ok();
};

// Another client's save that is slow to reach the disk holds no load up:
// the load answers the file as it is, the version before that save.
TEST_F(SettingsCommandsTest, ALoadDoesNotWaitForAnotherClientsSaveOnASlowDisk) {
    save_ok(record(R"({"callsign":"QQ0OLD"})"));
    SaveOnASlowDisk save(record(R"({"callsign":"QQ0NEW"})"));
    auto load = std::async(std::launch::async, [] { return load_settings(); });
    // The time limit turns a load that waits for the save into a failed check instead of a test
    // that hangs.
    const bool answered = load.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Release before the assertion. A failed ASSERT_TRUE leaves the test, and load, destroyed
    // before save, would block in its destructor until the load ended; a load stuck behind the
    // held save would then never end.
    save.release();
    ASSERT_TRUE(answered) << "the load waited for the save";
    EXPECT_EQ(load.get().value().at("callsign"), "QQ0OLD");
    ASSERT_TRUE(save.result().is_ok()) << save.result().error();
    EXPECT_EQ(load_settings().value().at("callsign"), "QQ0NEW") << "the saver's next load sees its save";
}

TEST_F(SettingsCommandsTest, FirstLoadRepliesDefaultsAndCreatesFile) {
    const auto r = load_settings();
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(r.value(), settings_to_json(default_settings()));
    EXPECT_EQ(r.value().begin().key(), "protocol") << "file order, not byte order";
    // Settings without a default value are sent as null rather than left out.
    for (const char* k : {"windowWidth", "windowHeight", "windowX", "windowY", "windowMaximized", "unprotoColors"}) {
        EXPECT_TRUE(r.value().at(k).is_null()) << k;
    }
    // The first load writes the same defaults it replies, indented by two.
    EXPECT_EQ(read_file(main()), settings_to_json(default_settings()).dump(2));
}

TEST_F(SettingsCommandsTest, LoadOfUnreadableFileRepliesDefaultsAndLeavesItAlone) {
    write_file(main(), "{broken");
    const auto r = load_settings();
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(r.value(), settings_to_json(default_settings()));
    // The broken text stays as it was, where a missing file would have been filled with defaults.
    EXPECT_EQ(read_file(main()), "{broken");
}

TEST_F(SettingsCommandsTest, LoadRepliesClampedValues) {
    // The lower limit is applied on reading, not on writing: 50 goes to disk as 50 and comes back
    // from the load as 100.
    save_ok(record(R"({"kissT1Ms":50})"));
    EXPECT_EQ(read_file(main()).find("\"kissT1Ms\": 50,") != std::string::npos, true) << "stored unclamped";
    EXPECT_EQ(load_settings().value().at("kissT1Ms"), 100);
    save_ok(record(R"({"kissT1Ms":50})"));
    EXPECT_EQ(last_change(), "kissT1Ms") << "read clamp makes 50 differ from what is stored each time";
}

TEST_F(SettingsCommandsTest, ChangeTextCases) {
    save_ok(default_settings());
    EXPECT_EQ(saved_lines(), std::vector<std::string>{"first save"});

    save_ok(default_settings());
    EXPECT_EQ(last_change(), "no changes");
    // A save over an existing file makes a backup even when nothing changed.
    EXPECT_TRUE(std::filesystem::exists(bak()));

    // The names are logged as beaconInterval, kissT1Ms although the JSON gives them the other way
    // round, and maxLines at 500 does not count as a change from the defaults stored before.
    save_ok(record(R"({"kissT1Ms":4000,"beaconInterval":5,"maxLines":500})"));
    EXPECT_EQ(last_change(), "beaconInterval, kissT1Ms");

    save_ok(record(R"({"kissT1Ms":4000,"beaconInterval":0})"));
    EXPECT_EQ(last_change(), "beaconInterval");
    EXPECT_EQ(stored().beaconInterval, 1u);
    save_ok(record(R"({"kissT1Ms":4000,"beaconInterval":1})"));
    EXPECT_EQ(last_change(), "no changes") << "0 is stored and compared as 1";

    save_ok(record("{}"));
    EXPECT_EQ(last_change(), "beaconInterval, kissT1Ms") << "absent keys take defaults, not stored values";
}

TEST_F(SettingsCommandsTest, StoredColoursAreKeptUnlessGiven) {
    // Covers three clean-ups at once: "#a1b2c3" is stored in upper case, the three-digit "#abc" is
    // dropped, and "Dark" is not taken for the theme "dark".
    save_ok(record(R"({"unprotoColors":{"dark":{"time":"#a1b2c3","call":"#abc"},"Dark":{}}})"));
    auto colors = stored().unprotoColors;
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->size(), 1u) << "unknown theme removed before writing";
    EXPECT_EQ(colors->at("dark").time, "#A1B2C3");
    EXPECT_FALSE(colors->at("dark").call.has_value());

    // An absent key and a null both mean that the stored colours stay. To clear them a client has
    // to send an empty object, as the last step does.
    for (const char* keep : {R"({"callsign":"N0CALL"})", R"({"callsign":"N0CALL","unprotoColors":null})"}) {
        save_ok(record(keep));
        EXPECT_EQ(stored().unprotoColors, colors) << keep;
        EXPECT_EQ(last_change().find("unprotoColors"), std::string::npos) << keep << ": " << last_change();
    }
    save_ok(record(R"({"callsign":"N0CALL","unprotoColors":{}})"));
    EXPECT_EQ(last_change(), "unprotoColors");
    EXPECT_TRUE(stored().unprotoColors->empty());
}

TEST_F(SettingsCommandsTest, ColourThemeOrderDoesNotCountAsChange) {
    save_ok(record(R"({"unprotoColors":{"dark":{"time":"#000000"},"blue":{"via":"#111111"}}})"));
    save_ok(record(R"({"unprotoColors":{"blue":{"via":"#111111"},"dark":{"time":"#000000"}}})"));
    EXPECT_EQ(last_change(), "no changes");
}

TEST_F(SettingsCommandsTest, BoardKeysAreNormalisedOnSave) {
    // The callsign is trimmed, put in upper case and split, so " qq0aaa-5 " becomes QQ0AAA with
    // SSID 5. The sysop list keeps its "-1" in place and loses the blank after the comma.
    save_ok(record(R"({"messageBoardCallsign":" qq0aaa-5 ","messageBoardSysops":"a-1, b"})"));
    const auto s = stored();
    EXPECT_EQ(s.messageBoardCallsign, "QQ0AAA");
    EXPECT_EQ(s.messageBoardSsid, 5);
    EXPECT_EQ(s.messageBoardSysops, "A-1,B");
}

TEST_F(SettingsCommandsTest, FailedSaveReturnsErrorAndLogsNothing) {
    // A directory under the temporary file's name makes the write fail before the settings file is
    // touched; the reset further down fails over the same obstacle.
    std::filesystem::create_directory(dir / "settings.json.tmp");
    const auto r = save_settings(default_settings());
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.error().rfind("Failed to write settings: ", 0), 0u) << r.error();
    EXPECT_TRUE(saved_lines().empty());
    EXPECT_FALSE(reset_settings().is_ok());
    EXPECT_FALSE(std::filesystem::exists(main()));
}

TEST_F(SettingsCommandsTest, ResetStoresDefaultsAndBacksUpPrevious) {
    save_ok(record(R"({"callsign":"N0CALL"})"));
    const auto before = read_file(main());
    const auto r = reset_settings();
    ASSERT_TRUE(r.is_ok());
    EXPECT_TRUE(r.value().is_null());
    EXPECT_EQ(read_file(bak()), before);
    EXPECT_EQ(load_settings().value(), settings_to_json(default_settings()));
    // The one line comes from save_ok at the start.
    EXPECT_EQ(saved_lines().size(), 1u) << "reset logs nothing";
}

TEST_F(SettingsCommandsTest, WindowStateIsStoredUnchecked) {
    // Sets kissN2Max below its limit to show that a window store rewrites the whole record: it
    // reads 0 as 1, changes the geometry, and writes the 1 back.
    save_ok(record(R"({"callsign":"N0CALL","kissN2Max":0})"));
    const auto r = save_window_state(0, 0, 0, 0, true);
    ASSERT_TRUE(r.is_ok());
    const auto s = stored();
    EXPECT_EQ(s.windowWidth, 0u);
    EXPECT_EQ(s.windowHeight, 0u);
    EXPECT_EQ(s.windowX, 0);
    EXPECT_EQ(s.windowY, 0);
    EXPECT_EQ(s.windowMaximized, true);
    EXPECT_EQ(s.callsign, "N0CALL");
    EXPECT_NE(read_file(main()).find("\"kissN2Max\": 1,"), std::string::npos) << "read clamps written back";

    // The extremes of both integer types must survive. The smallest int is written as a
    // subtraction because 2147483648 does not fit in an int before the minus is applied.
    ASSERT_TRUE(save_window_state(4294967295u, 1, -2147483647 - 1, 2147483647, false).is_ok());
    EXPECT_EQ(stored().windowX, -2147483647 - 1);
    EXPECT_EQ(stored().windowMaximized, false);
}

TEST_F(SettingsCommandsTest, WindowStateWithoutLoadableSettingsStoresNothing) {
    // With no file to add the geometry to, the command still answers ok but creates nothing,
    // unlike a load, which would write the defaults.
    auto r = save_window_state(800, 600, 1, 2, false);
    ASSERT_TRUE(r.is_ok());
    EXPECT_TRUE(r.value().is_null());
    EXPECT_FALSE(std::filesystem::exists(main()));

    write_file(main(), "garbage");
    ASSERT_TRUE(save_window_state(800, 600, 1, 2, false).is_ok());
    EXPECT_EQ(read_file(main()), "garbage");
}

TEST_F(SettingsCommandsTest, ConcurrentCommandsLeaveValidFileWithCompletedChanges) {
    // The colours are stored once here and left out of the later saves, so they survive only if
    // each save carries them over from the file.
    save_ok(record(R"({"unprotoColors":{"dark":{"time":"#000000"}}})"));
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRounds; ++i) {
                // The width tells the stores apart, for example 2003 for thread 2 in round 3. A
                // failed ASSERT_TRUE ends just this thread's function.
                ASSERT_TRUE(save_window_state(1000 * t + i, 1, t, i, false).is_ok());
                ASSERT_TRUE(load_settings().is_ok());
            }
        });
    }
    threads.emplace_back([] {
        for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(save_settings(record(R"({"callsign":"N0CALL"})")).is_ok());
    });
    for (auto& t : threads) t.join();
    // One last geometry store after everything else: it must see the saved
    // callsign and the kept colours, and nothing needed repair on the way.
    ASSERT_TRUE(save_window_state(7, 8, 9, 10, true).is_ok());
    const auto s = stored();
    EXPECT_EQ(s.callsign, "N0CALL");
    ASSERT_TRUE(s.unprotoColors);
    EXPECT_EQ(s.unprotoColors->at("dark").time, "#000000");
    EXPECT_EQ(s.windowWidth, 7u);
    // One line for the opening save and ten from the saving thread, 11 in all; the window stores
    // add none.
    EXPECT_EQ(saved_lines().size(), kRounds + 1u);
    EXPECT_EQ(test::read_log(log_file_path("settings")).find("self-heal"), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<AppSettings>(read_settings_file(bak())));
}

}  // namespace
}  // namespace vyr
