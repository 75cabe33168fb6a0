// When a load repairs "settings.json", and when it holds the repair off: a
// repair that could not write the file is tried again, an editor writing
// the file in pieces keeps its edit, and a held-off repair is made once the
// writer has had its time, whether or not anything changed meanwhile.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "files/daily_log.h"
#include "files/settings_file.h"
#include "files/settings_watch.h"
#include "support/data_folder.h"
#include "support/settings_text.h"
#include "support/full_disk.h"

namespace vyr {
namespace {

using test::callsign_of;
using test::count_of;
using test::settings_text_with_callsign;

using namespace std::chrono_literals;

class SettingsRepairTest : public test::DataFolderTest {
protected:
    void TearDown() override {
        testing_only::set_settings_clock_offset(0ns);
        DataFolderTest::TearDown();
    }
    std::filesystem::path main() const { return settings_file_path(); }
    std::filesystem::path tmp() const { return main().string() + ".tmp"; }
    std::filesystem::path bak() const { return settings_backup_path(main()); }
    static std::string log_of(std::string_view category) {
        EXPECT_TRUE(flush_logs()) << "the log writer did not finish in time";
        const auto path = log_file_path(category);
        return std::filesystem::exists(path) ? test::read_file(path) : std::string();
    }
    std::string callsign_on_disk() const { return callsign_of(read_settings_file(main())); }
    // A damaged main file whose writer is long done, and a good backup.
    void damaged_main_beside_backup() const {
        test::write_file(bak(), settings_text_with_callsign("QQ0BAK"));
        test::write_file(main(), R"({"callsign": "QQ0HA)");
        std::filesystem::last_write_time(main(), std::filesystem::file_time_type::clock::now() - 3s);
    }
};

// A repair whose write fails leaves the main file broken, and every later
// load (the receive loops' at every frame) tries again; the failure is told
// once, then once a minute while it lasts, and the repair once it is made,
// by the first load after the cause is gone although the files never
// changed. A failure after that is a new one, told at once.
TEST_F(SettingsRepairTest, ARepairThatCouldNotWriteIsTriedAgainAndToldOnceAMinuteUntilItCan) {
    const std::string repair_line = "self-heal: settings.json corrupt \u2014 restored from .bak\n";
    const std::string failure_line = "self-heal promote failed: Failed to write settings: ";
    struct Case {
        std::string what;
        std::function<std::shared_ptr<void>()> fail;  // the failure lasts as long as the value
        std::size_t told;                               // failure lines that reach the log at each telling
    };
    const std::vector<Case> cases = {
        {"the temporary file cannot be made (a folder in its place)",
         [this] {
             std::filesystem::create_directory(tmp());
             return std::shared_ptr<void>(nullptr, [this](void*) { std::filesystem::remove(tmp()); });
         },
         1},
        // The log lines are lost to the full disk too.
        {"a full disk", [] { return std::make_shared<test::FullDisk>(); }, 0},
    };
    const auto loads = [](int n) {
        for (int i = 0; i < n; ++i) EXPECT_EQ(callsign_of(load_settings_file()), "QQ0BAK");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_only::set_settings_clock_offset(0s);
        damaged_main_beside_backup();
        test::remove_log(log_file_path("settings"));
        const auto broken = test::read_file(main());
        {
            const auto failure = c.fail();
            loads(20);
            testing_only::set_settings_clock_offset(59s);
            loads(5);
            EXPECT_EQ(test::read_file(main()), broken);
            // The log writer writes while the failure still lasts.
            EXPECT_TRUE(flush_logs());
            EXPECT_EQ(count_of(log_of("settings"), failure_line), c.told) << "once in its first minute";
            testing_only::set_settings_clock_offset(61s);
            loads(20);
            EXPECT_TRUE(flush_logs());
        }
        auto log = log_of("settings");
        EXPECT_EQ(count_of(log, failure_line), 2 * c.told) << "and once in the next" << log;
        EXPECT_EQ(count_of(log, repair_line), 0u) << log;

        test::remove_log(log_file_path("settings"));
        loads(3);
        EXPECT_EQ(callsign_on_disk(), "QQ0BAK") << "repaired once it could be";
        EXPECT_EQ(log_of("settings"), repair_line) << "and told once";

        // The same failure again, within the minute: a new episode.
        damaged_main_beside_backup();
        test::remove_log(log_file_path("settings"));
        {
            const auto failure = c.fail();
            loads(5);
            EXPECT_TRUE(flush_logs());
        }
        log = log_of("settings");
        EXPECT_EQ(count_of(log, failure_line), c.told) << log;
    }
}

// The receive loops load the settings at every frame, and while a repair
// keeps failing each load reads the companion again: its invalid board
// callsign is the same fault at every read, told once.
TEST_F(SettingsRepairTest, TheInvalidBoardCallsignOfARepairThatKeepsFailingIsToldOnce) {
    const std::string line = "Message board: callsign \"TOOLONG1\" is invalid";
    test::write_file(bak(), R"({"messageBoardCallsign": "TOOLONG1"})");
    test::write_file(main(), R"({"callsign": "QQ0HA)");
    std::filesystem::last_write_time(main(), std::filesystem::file_time_type::clock::now() - 3s);
    std::filesystem::create_directory(tmp());  // the repair cannot be written
    for (int i = 0; i < 20; ++i) (void)load_settings_file();
    EXPECT_EQ(count_of(log_of("raw"), line), 1u) << log_of("raw");
    std::filesystem::remove(tmp());
}

// An editor or a shell writing the file in place, in two pieces with a
// pause between them, while the receive loops load the settings at every
// frame: the loads answer from the backup, and the file ends up holding the
// edit, not the backup.
TEST_F(SettingsRepairTest, AFileWrittenInTwoPiecesKeepsTheEditWhateverLoadsCameBetween) {
    for (const auto pause : {30ms, 100ms, 500ms}) {
        SCOPED_TRACE(std::to_string(pause.count()) + " ms between the pieces");
        test::write_file(bak(), settings_text_with_callsign("QQ0OLD"));
        test::write_file(main(), settings_text_with_callsign("QQ0OLD"));
        ASSERT_EQ(callsign_of(load_settings_file()), "QQ0OLD");
        test::remove_log(log_file_path("settings"));

        const auto edit = settings_text_with_callsign("QQ0NEW");
        const auto cut = edit.size() / 2;
        const int fd = ::open(main().c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, edit.data(), cut), static_cast<ssize_t>(cut));
        const auto until = std::chrono::steady_clock::now() + pause;
        do {
            EXPECT_EQ(callsign_of(load_settings_file()), "QQ0OLD");
            std::this_thread::sleep_for(10ms);  // a frame every 10 ms
        } while (std::chrono::steady_clock::now() < until);
        ASSERT_EQ(::write(fd, edit.data() + cut, edit.size() - cut), static_cast<ssize_t>(edit.size() - cut));
        ::close(fd);

        EXPECT_EQ(callsign_of(load_settings_file()), "QQ0NEW");
        EXPECT_EQ(test::read_file(main()), edit);
        EXPECT_EQ(log_of("settings"), "");
    }
}

// The hold-off ends by the clock alone: no change of any file is needed for
// the repair to come, not even while a receive loop's read of the changes is
// in force.
TEST_F(SettingsRepairTest, AHeldOffRepairIsMadeOnceTheWriterHadTwoSecondsWithoutAnyChange) {
    test::write_file(bak(), settings_text_with_callsign("QQ0BAK"));
    test::write_file(main(), R"({"callsign": "QQ0HA)");  // a writer between its pieces
    const auto cut = test::read_file(main());

    for (const auto later : {0ms, 1500ms}) {
        testing_only::set_settings_clock_offset(later);
        EXPECT_EQ(callsign_of(load_settings_file()), "QQ0BAK");
        EXPECT_EQ(test::read_file(main()), cut) << later.count() << " ms later";
    }
    EXPECT_EQ(log_of("settings"), "");

    testing_only::set_settings_clock_offset(2100ms);
    {
        const SettingsChangesRead changes;
        EXPECT_EQ(callsign_of(load_settings_file()), "QQ0BAK");
    }
    EXPECT_EQ(callsign_on_disk(), "QQ0BAK");
    EXPECT_EQ(log_of("settings"), "self-heal: settings.json corrupt \u2014 restored from .bak\n");
}

// Every read of a file with an invalid board callsign logs the line; loads
// that reuse that read (the receive loops' at every frame) repeat it at most
// once a minute.
TEST_F(SettingsRepairTest, TheInvalidBoardCallsignLineComesWithEveryChangeAndOnceAMinuteBetween) {
    const std::string line = "Message board: callsign \"TOOLONG1\" is invalid (use 1-6 letters/numbers) \u2014 "
                             "board callsign cleared\n";
    const auto lines = [&] { return count_of(log_of("raw"), line); };
    test::write_file(main(), R"({"messageBoardCallsign": "TOOLONG1"})");
    for (int i = 0; i < 20; ++i) (void)load_settings_file();
    EXPECT_EQ(lines(), 1u);

    testing_only::set_settings_clock_offset(59s);
    (void)load_settings_file();
    EXPECT_EQ(lines(), 1u);
    testing_only::set_settings_clock_offset(61s);
    for (int i = 0; i < 20; ++i) (void)load_settings_file();
    EXPECT_EQ(lines(), 2u);

    test::write_file(main(), R"({"messageBoardCallsign": "TOOLONG1", "callsign": "QQ0AAA"})");
    (void)load_settings_file();
    (void)load_settings_file();
    EXPECT_EQ(lines(), 3u) << "a changed file is read, and logs, at once";
}

}  // namespace
}  // namespace vyr
