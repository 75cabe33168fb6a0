// The settings are loaded for every received frame, so the loaded record is
// kept in memory. The program's own saves must still be seen at once, and a
// change made by hand once the refresh window has passed.
#include <gtest/gtest.h>

#include <functional>

#include "settings/settings_file.h"
#include "support/data_folder.h"
#include "support/settings_clock.h"

namespace vyr {
namespace {

class SettingsReadCacheTest : public test::DataFolderTest {
protected:
    test::ManualSettingsClock clock;
};

std::string callsign_of(const SettingsLoad& load) {
    const auto* s = std::get_if<AppSettings>(&load);
    return s ? s->callsign : "<none>";
}

AppSettings with_callsign(const std::string& callsign) {
    auto s = default_settings();
    s.callsign = callsign;
    return s;
}

TEST_F(SettingsReadCacheTest, SavesAreSeenAtOnce) {
    const auto missing = load_settings_file();
    ASSERT_TRUE(std::holds_alternative<SettingsError>(missing));
    EXPECT_EQ(std::get<SettingsError>(missing).kind, SettingsErrorKind::Missing);

    // The clock never moves here: only the saves make the loads look again.
    for (const char* callsign : {"QQ0AAA", "QQ0BBB", "QQ0CCC"}) {
        ASSERT_FALSE(save_settings_file(with_callsign(callsign)).has_value());
        EXPECT_EQ(callsign_of(load_settings_file()), callsign);
        EXPECT_EQ(callsign_of(load_settings_file()), callsign);
    }
    // A plain atomic write, as the repair of a damaged file makes, is a save too.
    ASSERT_FALSE(write_settings_atomic(settings_file_path(), with_callsign("QQ0DDD")).has_value());
    EXPECT_EQ(callsign_of(load_settings_file()), "QQ0DDD");
}

TEST_F(SettingsReadCacheTest, HandChangesAreSeenOnceTheRefreshWindowHasPassed) {
    const auto path = settings_file_path();
    ASSERT_FALSE(save_settings_file(with_callsign("QQ0AAA")).has_value());
    ASSERT_FALSE(save_settings_file(with_callsign("QQ0BBB")).has_value());  // ".bak" now holds QQ0AAA
    ASSERT_EQ(callsign_of(load_settings_file()), "QQ0BBB");

    struct Case {
        std::string what;
        std::function<void()> change;
        std::string seen;  // callsign after the window, "<none>" for no record
    };
    const std::vector<Case> cases = {
        // Each change differs in size too: a file system's time stamps may
        // not tell two writes in one clock tick apart.
        {"edit in place",
         [&] {
             auto text = test::read_file(path);
             const auto at = text.find("QQ0BBB");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 6, "QQ0CCCC");
             test::write_file(path, text);
         },
         "QQ0CCCC"},
        {"an editor's save: a new file renamed over it",
         [&] {
             const auto other = path.parent_path() / "edited.json";
             test::write_file(other, settings_to_json(with_callsign("QQ0DDD")).dump(2));
             std::filesystem::rename(other, path);
         },
         "QQ0DDD"},
        {"damage, repaired from the backup", [&] { test::write_file(path, "{ not json"); }, "QQ0AAA"},
        {"removed with its backup",
         [&] {
             std::filesystem::remove(path);
             std::filesystem::remove(settings_backup_path(path));
         },
         "<none>"},
        {"written by hand where there was none", [&] { test::write_file(path, R"({"callsign":"QQ0EEE"})"); },
         "QQ0EEE"},
    };
    std::string before = "QQ0BBB";
    for (const auto& c : cases) {
        c.change();
        clock.advance(kSettingsRefresh - std::chrono::milliseconds(1));
        EXPECT_EQ(callsign_of(load_settings_file()), before) << c.what << ": still within the window";
        clock.advance(std::chrono::milliseconds(2));
        EXPECT_EQ(callsign_of(load_settings_file()), c.seen) << c.what;
        before = c.seen;
    }
}

}  // namespace
}  // namespace vyr
