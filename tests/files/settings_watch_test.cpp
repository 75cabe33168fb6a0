// The settings are loaded for every received frame without looking the
// files up each time: the data folder is watched. Whatever the way of a
// change (this program, an edit by hand, a deletion, a folder made later or
// replaced), the next load sees it, watched or not; and while nothing
// changes, a watched load looks at no file.
#include <gtest/gtest.h>

#include <functional>

#include "files/data_dir.h"
#include "files/settings_file.h"
#include "files/settings_watch.h"
#include "support/data_folder.h"
#include "support/settings_text.h"

namespace vyr {
namespace {

using test::callsign_of;
using test::settings_text_with_callsign;

class SettingsWatchTest : public test::DataFolderTest {
protected:
    void TearDown() override {
        testing_only::set_settings_watch_available(true);
        DataFolderTest::TearDown();
    }
    std::filesystem::path main() const { return settings_file_path(); }
    static std::string loaded() { return callsign_of(load_settings_file()); }
    // The data folder moved to `folder` (which need not exist).
    static void use_data_folder(const std::filesystem::path& folder) {
        const auto logs = fixed_log_dir();
        testing_only::reset_folder_cells();
        set_data_dir(folder);
        if (logs) set_log_dir(*logs);
    }
    // How many times the loads looked at a settings file meanwhile.
    static std::uint64_t looks_of(const std::function<void()>& loads) {
        const auto before = testing_only::settings_file_looks();
        loads();
        return testing_only::settings_file_looks() - before;
    }
};

TEST_F(SettingsWatchTest, WhileNothingChangesAWatchedLoadLooksAtNoFile) {
    const auto thousand_loads = [] {
        for (int i = 0; i < 1000; ++i) (void)load_settings_file();
    };
    // No file at all (where looking meant three look-ups), then a readable one.
    EXPECT_EQ(loaded(), "<none>");
    EXPECT_EQ(looks_of(thousand_loads), 0u);
    ASSERT_FALSE(save_settings_file(default_settings()).has_value());
    EXPECT_EQ(loaded(), "");
    EXPECT_EQ(looks_of(thousand_loads), 0u);
    // A receive loop's read of the changes, and the loads of its frames.
    EXPECT_EQ(looks_of([] {
                  const SettingsChangesRead changes;
                  for (int i = 0; i < 100; ++i) (void)load_settings_file();
              }),
              0u);

    testing_only::set_settings_watch_available(false);
    EXPECT_EQ(loaded(), "");
    EXPECT_GE(looks_of(thousand_loads), 1000u) << "unwatched, every load looks at the file";
}

// The same changes, seen by the next load whether the folder is watched or
// the watch could not be had.
TEST_F(SettingsWatchTest, EveryChangeIsSeenByTheNextLoadWatchedOrNot) {
    struct Case {
        std::string what;
        std::function<void()> change;
        std::string seen;  // callsign of the next load
    };
    const auto bak = [this] { return settings_backup_path(main()); };
    const auto tmp = [this] { return std::filesystem::path(main().string() + ".tmp"); };
    const std::vector<Case> cases = {
        {"saved by this program", [] { ASSERT_FALSE(save_settings_file(default_settings()).has_value()); }, ""},
        {"an edit by hand in place", [&] { test::write_file(main(), settings_text_with_callsign("QQ0AAA")); }, "QQ0AAA"},
        {"a new file renamed over it",
         [&] {
             test::write_file(main().parent_path() / "edited.json", settings_text_with_callsign("QQ0BBB"));
             std::filesystem::rename(main().parent_path() / "edited.json", main());
         },
         "QQ0BBB"},
        {"deleted, a backup beside it",
         [&] {
             test::write_file(bak(), settings_text_with_callsign("QQ0BAK"));
             std::filesystem::remove(main());
         },
         "QQ0BAK"},
        {"deleted with every companion",
         [&] {
             for (const auto& p : {main(), bak(), tmp()}) std::filesystem::remove(p);
         },
         "<none>"},
        {"written again", [&] { test::write_file(main(), settings_text_with_callsign("QQ0CCC")); }, "QQ0CCC"},
        {"damaged with no companion", [&] { test::write_file(main(), "{"); }, "<none>"},
        {"a backup appears beside the damaged file", [&] { test::write_file(bak(), settings_text_with_callsign("QQ0BAK")); }, "QQ0BAK"},
        {"a temporary copy appears too", [&] { test::write_file(tmp(), settings_text_with_callsign("QQ0TMP")); }, "QQ0TMP"},
    };
    for (const bool watched : {true, false}) {
        testing_only::set_settings_watch_available(watched);
        for (const auto& p : {main(), bak(), tmp()}) std::filesystem::remove(p);
        EXPECT_EQ(loaded(), "<none>");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what + (watched ? ", watched" : ", not watched"));
            c.change();
            EXPECT_EQ(loaded(), c.seen);
            EXPECT_EQ(loaded(), c.seen) << "loaded again";
        }
    }
}

// A receive loop reads the changes once per read of its socket: what was
// finished before is seen by every frame of that read, and so is a save of
// this program made meanwhile.
TEST_F(SettingsWatchTest, AReadOfTheChangesSeesEverythingFinishedBeforeItAndTheProgramsOwnSaves) {
    test::write_file(main(), settings_text_with_callsign("QQ0AAA"));
    ASSERT_EQ(loaded(), "QQ0AAA");
    test::write_file(main(), settings_text_with_callsign("QQ0BBB"));
    {
        const SettingsChangesRead changes;
        EXPECT_EQ(loaded(), "QQ0BBB");
        EXPECT_EQ(loaded(), "QQ0BBB");
        auto s = default_settings();
        s.callsign = "QQ0CCC";
        ASSERT_FALSE(save_settings_file(s).has_value());
        EXPECT_EQ(loaded(), "QQ0CCC");
    }
}

// The data folder missing at first, then made; moved away and replaced by
// another; removed.
TEST_F(SettingsWatchTest, AFolderMadeLaterOrReplacedIsWatchedAgain) {
    const auto folder = dir.path() / "station";
    use_data_folder(folder);
    EXPECT_EQ(loaded(), "<none>");
    EXPECT_EQ(looks_of([] { (void)load_settings_file(); }), 0u) << "the missing folder's parent is watched";

    std::filesystem::create_directory(folder);
    test::write_file(folder / "settings.json", settings_text_with_callsign("QQ0AAA"));
    EXPECT_EQ(loaded(), "QQ0AAA");
    test::write_file(folder / "settings.json", settings_text_with_callsign("QQ0BBB"));
    EXPECT_EQ(loaded(), "QQ0BBB") << "the made folder is watched itself";

    std::filesystem::rename(folder, dir.path() / "station.old");
    EXPECT_EQ(loaded(), "<none>");
    std::filesystem::create_directory(folder);
    test::write_file(folder / "settings.json", settings_text_with_callsign("QQ0CCC"));
    EXPECT_EQ(loaded(), "QQ0CCC");
    test::write_file(dir.path() / "station.old" / "settings.json", settings_text_with_callsign("QQ0OLD"));
    test::write_file(folder / "settings.json", settings_text_with_callsign("QQ0DDD"));
    EXPECT_EQ(loaded(), "QQ0DDD") << "the folder in its place is the one watched";
    EXPECT_EQ(looks_of([] { (void)load_settings_file(); }), 0u);

    std::filesystem::remove_all(folder);
    EXPECT_EQ(loaded(), "<none>");
    std::filesystem::create_directory(folder);
    test::write_file(folder / "settings.json", settings_text_with_callsign("QQ0EEE"));
    EXPECT_EQ(loaded(), "QQ0EEE");
}

}  // namespace
}  // namespace vyr
