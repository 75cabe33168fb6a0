// The settings are consulted for every received frame, so a load reuses the
// record it parsed last while the file is unchanged. Any change, by this
// program or by hand, must be seen by the very next load: a stale record
// would be answered to the page, written back over a repair, compared
// against by the save's change line and merged into the window's geometry.
#include <gtest/gtest.h>

#include <functional>

#include "commands/settings_commands.h"
#include "desktop_core/window_geometry.h"
#include "files/daily_log.h"
#include "files/settings_file.h"
#include "support/data_folder.h"

namespace vyr {
namespace {

class SettingsReadCacheTest : public test::DataFolderTest {
protected:
    std::filesystem::path main() const { return settings_file_path(); }
    std::string settings_log() const {
        const auto path = log_file_path("settings");
        flush_logs();
        return std::filesystem::exists(path) ? test::read_file(path) : std::string();
    }
    // The callsign of the main file as it lies on disk.
    std::string callsign_on_disk() const { return callsign_of(read_settings_file(main())); }
    // An edit by hand in place: same file, same size, only the callsign's
    // letters differ, so nothing but the file's times tells it apart.
    void edit_callsign_in_place(const std::string& from, const std::string& to) const {
        ASSERT_EQ(from.size(), to.size());
        auto text = test::read_file(main());
        const auto at = text.find("\"" + from + "\"");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at + 1, from.size(), to);
        test::write_file(main(), text);
    }

    static std::string callsign_of(const SettingsLoad& load) {
        const auto* s = std::get_if<AppSettings>(&load);
        return s ? s->callsign : "<none>";
    }
    static AppSettings with_callsign(const std::string& callsign) {
        auto s = default_settings();
        s.callsign = callsign;
        return s;
    }
};

TEST_F(SettingsReadCacheTest, SavesAreSeenAtOnce) {
    const auto missing = load_settings_file();
    ASSERT_TRUE(std::holds_alternative<SettingsError>(missing));
    EXPECT_EQ(std::get<SettingsError>(missing).kind, SettingsErrorKind::Missing);

    for (const char* callsign : {"QQ0AAA", "QQ0BBB", "QQ0CCC"}) {
        ASSERT_FALSE(save_settings_file(with_callsign(callsign)).has_value());
        EXPECT_EQ(callsign_of(load_settings_file()), callsign);
        EXPECT_EQ(callsign_of(load_settings_file()), callsign);
    }
    // A plain atomic write, as the repair of a damaged file makes, is a save too.
    ASSERT_FALSE(write_settings_atomic(main(), with_callsign("QQ0DDD")).has_value());
    EXPECT_EQ(callsign_of(load_settings_file()), "QQ0DDD");
}

TEST_F(SettingsReadCacheTest, HandChangesAreSeenByTheNextLoad) {
    ASSERT_FALSE(save_settings_file(with_callsign("QQ0AAA")).has_value());
    ASSERT_FALSE(save_settings_file(with_callsign("QQ0BBB")).has_value());  // ".bak" now holds QQ0AAA
    ASSERT_EQ(callsign_of(load_settings_file()), "QQ0BBB");

    struct Case {
        std::string what;
        std::function<void()> change;
        std::string seen;  // callsign of the next load, "<none>" for no record
    };
    const std::vector<Case> cases = {
        {"edit in place, same size", [&] { edit_callsign_in_place("QQ0BBB", "QQ0CCC"); }, "QQ0CCC"},
        {"a second edit at once", [&] { edit_callsign_in_place("QQ0CCC", "QQ0DDD"); }, "QQ0DDD"},
        {"an editor's save: a new file renamed over it",
         [&] {
             const auto other = main().parent_path() / "edited.json";
             test::write_file(other, settings_to_json(with_callsign("QQ0EEE")).dump(2));
             std::filesystem::rename(other, main());
         },
         "QQ0EEE"},
        {"damage, repaired from the backup", [&] { test::write_file(main(), "{ not json"); }, "QQ0AAA"},
        {"removed with its backup",
         [&] {
             std::filesystem::remove(main());
             std::filesystem::remove(settings_backup_path(main()));
         },
         "<none>"},
        {"written by hand where there was none", [&] { test::write_file(main(), R"({"callsign":"QQ0FFF"})"); },
         "QQ0FFF"},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(callsign_of(load_settings_file()), c.seen) << c.what;
        EXPECT_EQ(callsign_of(load_settings_file()), c.seen) << c.what << ", loaded again";
    }
}

// Deleting the files by hand right after a load: the next load repairs from
// what is left (logging it) or finds nothing, and never writes back the
// record it had loaded before.
TEST_F(SettingsReadCacheTest, DeletedFilesAreRepairedOrMissingNeverRewrittenStale) {
    struct Case {
        std::string what;
        std::vector<std::string> removed;  // suffixes of "settings.json"
        std::string loaded;                // callsign of the next load
        std::string log;                   // the repair line, "" for none
    };
    const Case cases[] = {
        {"main only", {""}, "QQ0TMP", "self-heal: settings.json missing \u2014 restored from .tmp"},
        {"main and .tmp", {"", ".tmp"}, "QQ0BAK", "self-heal: settings.json missing \u2014 restored from .bak"},
        {"all three", {"", ".tmp", ".bak"}, "<none>", ""},
    };
    for (const auto& c : cases) {
        for (const char* suffix : {"", ".tmp", ".bak"}) std::filesystem::remove(main().string() + suffix);
        test::remove_log(log_file_path("settings"));
        ASSERT_FALSE(write_settings_atomic(settings_backup_path(main()), with_callsign("QQ0BAK")).has_value());
        ASSERT_FALSE(write_settings_atomic(main(), with_callsign("QQ0OLD")).has_value());
        // Left behind by an interrupted save (a save writes through it).
        test::write_file(main().string() + ".tmp", settings_to_json(with_callsign("QQ0TMP")).dump(2));
        ASSERT_EQ(callsign_of(load_settings_file()), "QQ0OLD") << c.what;

        for (const auto& suffix : c.removed) std::filesystem::remove(main().string() + suffix);
        EXPECT_EQ(callsign_of(load_settings_file()), c.loaded) << c.what;
        if (c.log.empty()) {
            EXPECT_EQ(settings_log(), "") << c.what;
            EXPECT_FALSE(std::filesystem::exists(main())) << c.what << ": nothing is written back";
        } else {
            EXPECT_EQ(settings_log(), c.log + "\n") << c.what;
            EXPECT_EQ(callsign_on_disk(), c.loaded) << c.what << ": the repair promotes what it read";
        }
    }
    // The page's load with no file left answers and writes the defaults.
    std::filesystem::remove(main());
    std::filesystem::remove(settings_backup_path(main()));
    ASSERT_FALSE(save_settings_file(with_callsign("QQ0OLD")).has_value());
    ASSERT_EQ(callsign_of(load_settings_file()), "QQ0OLD");
    std::filesystem::remove(main());
    std::filesystem::remove(settings_backup_path(main()));
    const auto answer = load_settings();
    ASSERT_TRUE(answer.is_ok());
    EXPECT_EQ(answer.value()["callsign"], "");
    EXPECT_EQ(callsign_on_disk(), "");
}

TEST_F(SettingsReadCacheTest, SaveNamesOnlyTheKeysChangedSinceAnEditByHand) {
    auto s = with_callsign("QQ0AAA");
    ASSERT_FALSE(save_settings_file(s).has_value());
    ASSERT_EQ(callsign_of(load_settings_file()), "QQ0AAA");
    edit_callsign_in_place("QQ0AAA", "QQ0BBB");
    test::remove_log(log_file_path("settings"));

    // The page saves what it now shows: the hand edit plus a new host.
    s.callsign = "QQ0BBB";
    s.host = "tnc.example";
    ASSERT_TRUE(save_settings(s).is_ok());
    const auto log = settings_log();
    EXPECT_NE(log.find("] settings saved: host\n"), std::string::npos) << log;
}

// Closing the window stores its geometry into the settings as they are on
// disk at that moment, so an edit made just before the close survives it.
TEST_F(SettingsReadCacheTest, WindowClosedRightAfterAnEditKeepsTheEdit) {
    ASSERT_FALSE(save_settings_file(with_callsign("QQ0AAA")).has_value());
    ASSERT_EQ(callsign_of(load_settings_file()), "QQ0AAA");
    edit_callsign_in_place("QQ0AAA", "QQ0BBB");

    const auto keep = geometry_to_store({true, false, OuterSize{1000, 700}, OuterPosition{50, 60}});
    ASSERT_TRUE(keep);
    EXPECT_FALSE(store_window_geometry(*keep));
    const auto stored = read_settings_file(main());
    const auto* s = std::get_if<AppSettings>(&stored);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->callsign, "QQ0BBB");
    EXPECT_EQ(s->windowWidth, 1000u);
    EXPECT_EQ(s->windowX, 50);
}

}  // namespace
}  // namespace vyr
