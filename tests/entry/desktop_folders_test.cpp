// The desktop start's folders: the per-user data folder (which, unlike web
// mode's, never falls back to the working folder while the user database
// knows a home), its logs folder and the start banner.
#include "entry/desktop_folders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "files/daily_log.h"
#include "files/data_dir.h"
#include "support/data_folder.h"
#include "embedded/version.h"
#include "support/temp_dir.h"

namespace vyr {
namespace {

// The fixed folders and the environment belong to the whole process, so every test starts from
// cleared cells and its own temporary XDG_DATA_HOME, and puts both back afterwards.
class DesktopFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_only::reset_folder_cells();
        // Copied into a string before setenv(), which may invalidate the pointer that getenv()
        // returned.
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    }
    void TearDown() override {
        testing_only::reset_folder_cells();
        // No saved value means the variable was not set at all, which is restored by removing it,
        // not by setting it to "".
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    test::TempDir home;
    std::optional<std::string> saved_;
};

TEST_F(DesktopFoldersTest, FixesTheXdgDataFolderItsLogsAndWritesTheBanner) {
    const auto data = home.path() / "VyrDesktop";
    EXPECT_EQ(prepare_desktop_folders(), data);
    EXPECT_EQ(fixed_data_dir(), data);
    EXPECT_EQ(fixed_log_dir(), data / "logs");
    EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
    // The whole log is compared, so the banner must be written exactly once and end with a line
    // feed.
    EXPECT_EQ(test::read_log(log_file_path("raw")), "=== Vyr Packet Desktop v" VYR_VERSION " started ===\n");
}

TEST_F(DesktopFoldersTest, AFolderFixedBeforeIsKept) {
    test::TempDir other;
    set_data_dir(other.path());
    EXPECT_EQ(prepare_desktop_folders(), other.path());
    EXPECT_EQ(fixed_log_dir(), other.path() / "logs");
    // The folder named by the environment must not even be created when another one was fixed
    // first.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "VyrDesktop"));
}

TEST_F(DesktopFoldersTest, ALogFolderThatCannotBeMadeDoesNotStopTheStart) {
    // A plain file in the folder's place makes creating "logs" below it fail whatever rights the
    // test runs with. Both paths are still fixed and returned.
    test::write_file(home.path() / "VyrDesktop", "a file where the data folder should be");
    EXPECT_EQ(prepare_desktop_folders(), home.path() / "VyrDesktop");
    EXPECT_EQ(fixed_log_dir(), home.path() / "VyrDesktop" / "logs");
}

// Where each mode keeps its data for each state of the two variables; only
// an empty or unset HOME tells the modes apart.
TEST(DataFolderFallbackTest, DesktopAsksTheUserDatabaseWhenHomeIsEmptyOrUnsetWebModeUsesTheWorkingFolder) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_TRUE(user != nullptr && user->pw_dir != nullptr && *user->pw_dir != '\0');
    // Copied at once, because getpwuid() may reuse its storage on a later call.
    const std::filesystem::path database_home = user->pw_dir;
    const std::filesystem::path suffix = ".local/share/VyrDesktop";

    struct Case {
        const char* what;
        std::optional<std::string> xdg, home;
        std::filesystem::path desktop, web;
    };
    // An empty optional unsets the variable, while "" sets it to nothing. In the last case the
    // byte 0xFF can never occur in UTF-8, and such a HOME is treated like an empty one.
    const Case cases[] = {
        {"XDG_DATA_HOME wins", "/xdg", "/home/op", "/xdg/VyrDesktop", "/xdg/VyrDesktop"},
        {"HOME", std::nullopt, "/home/op", "/home/op" / suffix, "/home/op" / suffix},
        {"empty XDG_DATA_HOME counts as unset", "", "/home/op", "/home/op" / suffix, "/home/op" / suffix},
        {"HOME empty", std::nullopt, "", database_home / suffix, "."},
        {"HOME unset", std::nullopt, std::nullopt, database_home / suffix, "."},
        {"HOME not UTF-8", "", "/home/\xff", database_home / suffix, "."},
    };
    // Both values are copied before the loop starts to overwrite them.
    std::optional<std::string> saved[2];
    const char* names[2] = {"XDG_DATA_HOME", "HOME"};
    for (int i = 0; i < 2; ++i)
        if (const char* v = std::getenv(names[i])) saved[i] = v;
    const auto set = [&](const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    };
    for (const auto& c : cases) {
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(desktop_data_dir_fallback(), c.desktop) << c.what;
        EXPECT_EQ(data_dir_fallback(), c.web) << c.what;
    }
    // The checks in the loop are EXPECT, which carry on after a failure; an ASSERT there would
    // return early and skip this restore.
    for (int i = 0; i < 2; ++i) set(names[i], saved[i]);
}

}  // namespace
}  // namespace vyr
