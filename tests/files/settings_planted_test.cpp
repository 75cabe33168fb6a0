// What others plant at the name of "settings.json" or one of its copies (a
// FIFO, a folder, a symbolic link to a FIFO) is never waited on: a load
// that finds the main file missing or broken skips it like a copy it cannot
// read, and the settings log tells which file and why, once.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "files/daily_log.h"
#include "files/settings_file.h"
#include "support/data_folder.h"
#include "support/planted_file.h"
#include "support/settings_text.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using test::count_of;
using test::callsign_of;
using test::Planted;
using test::settings_text_with_callsign;

class SettingsPlantedTest : public test::DataFolderTest {
protected:
    // A data folder of its own for each case: a load remembers its outcome
    // per folder, and a FIFO looks to it like no file at all.
    void fresh_folder(const std::string& name) {
        flush_logs();
        testing_only::end_fault_lines();
        testing_only::reset_folder_cells();
        folder_ = dir.path() / name;
        std::filesystem::create_directories(folder_ / "logs");
        set_data_dir(folder_);
        set_log_dir(folder_ / "logs");
    }
    std::filesystem::path in_folder(const std::string& name) const { return folder_ / name; }
    static std::string settings_log() { return test::read_log(log_file_path("settings")); }
    // A main file no load takes for one being written.
    void broken_main() const {
        test::write_file(settings_file_path(), R"({"callsign": "QQ0HA)");
        std::filesystem::last_write_time(settings_file_path(), std::filesystem::file_time_type::clock::now() - 3s);
    }

    std::filesystem::path folder_;
};

TEST_F(SettingsPlantedTest, APlantedFileIsSkippedLikeAnUnreadableCopyAndToldOnce) {
    struct Case {
        const char* what;
        const char* planted_at;
        bool main_broken;                 // else missing (unless planted there)
        std::optional<const char*> good;  // a good copy beside it, with callsign "QQ0GOOD"
        const char* callsign;             // what the load found
    };
    const Case cases[] = {
        {"main missing, at .tmp", "settings.json.tmp", false, std::nullopt, "<none>"},
        {"main broken, at .tmp", "settings.json.tmp", true, std::nullopt, "<none>"},
        {"main missing, at .bak", "settings.json.bak", false, std::nullopt, "<none>"},
        {"main broken, at .bak", "settings.json.bak", true, std::nullopt, "<none>"},
        {"main broken, at .tmp, a good .bak", "settings.json.tmp", true, "settings.json.bak", "QQ0GOOD"},
        {"at the main file, a good .bak", "settings.json", false, "settings.json.bak", "QQ0GOOD"},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const auto kind : test::kEveryPlanted) {
            SCOPED_TRACE(std::string(c.what) + ": " + test::planted_name(kind));
            fresh_folder("case-" + std::to_string(++n));
            if (c.main_broken) broken_main();
            if (c.good) test::write_file(in_folder(*c.good), settings_text_with_callsign("QQ0GOOD"));
            test::plant(kind, in_folder(c.planted_at));

            std::optional<SettingsLoad> load;
            ASSERT_TRUE(test::ends_within(1s, folder_, [&] { load = load_settings_file(); }))
                << "the load waited on what was planted";
            EXPECT_EQ(callsign_of(*load), c.callsign);
            if (!c.main_broken && !c.good) {
                EXPECT_EQ(std::get<SettingsError>(*load).kind, SettingsErrorKind::Missing);
            }
            for (int again = 0; again < 3; ++again) load_settings_file();

            const auto log = settings_log();
            EXPECT_EQ(count_of(log, std::string(c.planted_at) + " not read: it is " + test::planted_found(kind) +
                                        ", not a regular file\n"),
                      1u)
                << log;
            // A folder cannot be removed from the temporary file's name, so
            // the repair cannot be written through it; it says so.
            const bool repair_written = !(kind == Planted::Folder && std::string(c.planted_at).ends_with(".tmp"));
            if (c.good && repair_written) {
                EXPECT_EQ(count_of(log, "restored from .bak"), 1u) << log;
                EXPECT_TRUE(std::filesystem::is_regular_file(settings_file_path()));
                EXPECT_EQ(callsign_of(read_settings_file(settings_file_path())), "QQ0GOOD");
            } else if (c.good) {
                EXPECT_EQ(count_of(log, "self-heal promote failed: "), 1u) << log;
            }
        }
    }
}

// A repair that cannot be written reads the files again at every load (the
// receive loops load at every frame): what was planted is told once, not at
// every load. Here the repair cannot be written because a folder holds the
// temporary file's name.
TEST_F(SettingsPlantedTest, ALoadThatReadsAgainAtEveryFrameTellsWhatWasPlantedOnce) {
    fresh_folder("repeated");
    test::plant(Planted::Fifo, settings_file_path());
    test::plant(Planted::Folder, in_folder("settings.json.tmp"));
    test::write_file(in_folder("settings.json.bak"), settings_text_with_callsign("QQ0GOOD"));
    ASSERT_TRUE(test::ends_within(1s, folder_, [] {
        for (int frame = 0; frame < 20; ++frame) EXPECT_EQ(callsign_of(load_settings_file()), "QQ0GOOD");
    }));
    const auto log = settings_log();
    EXPECT_EQ(count_of(log, "settings.json not read: it is a FIFO, not a regular file\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "settings.json.tmp not read: it is a folder, not a regular file\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "self-heal promote failed: "), 1u) << log;
}

}  // namespace
}  // namespace vyr
