// A settings file read again and again (the receive loops read it for every
// frame) must still show every change at once.
#include <gtest/gtest.h>

#include <thread>

#include "settings/settings_file.h"
#include "support/data_folder.h"

namespace vyr {
namespace {

class SettingsReadCacheTest : public test::DataFolderTest {};

std::string callsign_of(const SettingsLoad& load) {
    const auto* s = std::get_if<AppSettings>(&load);
    return s ? s->callsign : "<none>";
}

TEST_F(SettingsReadCacheTest, EveryKindOfChangeIsSeenAtTheNextRead) {
    auto s = default_settings();
    s.callsign = "QQ0AAA";
    ASSERT_FALSE(save_settings_file(s).has_value());
    EXPECT_EQ(callsign_of(load_settings_file()), "QQ0AAA");
    EXPECT_EQ(callsign_of(load_settings_file()), "QQ0AAA");

    s.callsign = "QQ0BBB";  // a save replaces the file
    ASSERT_FALSE(save_settings_file(s).has_value());
    EXPECT_EQ(callsign_of(load_settings_file()), "QQ0BBB");

    // An edit in place with the same length.
    const auto path = settings_file_path();
    auto text = test::read_file(path);
    const auto at = text.find("QQ0BBB");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, "QQ0CCC");
    test::write_file(path, text);
    EXPECT_EQ(callsign_of(load_settings_file()), "QQ0CCC");

    // Damage is seen too (and repaired from the backup).
    test::write_file(path, "{ not json");
    EXPECT_EQ(callsign_of(read_settings_file(path)), "<none>");
    EXPECT_EQ(callsign_of(load_settings_file()), "QQ0AAA");

    std::filesystem::remove(path);
    std::filesystem::remove(settings_backup_path(path));
    const auto missing = load_settings_file();
    ASSERT_TRUE(std::holds_alternative<SettingsError>(missing));
    EXPECT_EQ(std::get<SettingsError>(missing).kind, SettingsErrorKind::Missing);
}

}  // namespace
}  // namespace vyr
