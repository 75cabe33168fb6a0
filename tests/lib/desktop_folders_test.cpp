// The desktop start's folders: the same per-user data folder as web mode,
// its logs folder and the start banner.
#include "lib/desktop_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "logs/daily_log.h"
#include "logs/data_dir.h"
#include "support/temp_dir.h"

namespace vyr {
namespace {

// Points XDG_DATA_HOME at a temporary folder for each test, so the start's folders are created
// there and not in the user's real data folder.
class DesktopFoldersTest : public ::testing::Test {
protected:
    // The folder cells are cleared here and in TearDown, so a folder fixed by one test does not
    // decide the result of the next. The old value is copied before setenv, which may invalidate
    // the pointer from getenv.
    void SetUp() override {
        testing_only::reset_folder_cells();
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    }
    void TearDown() override {
        testing_only::reset_folder_cells();
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    test::TempDir home;
    // Empty when the variable was not set, in which case TearDown removes it instead of leaving an
    // empty value.
    std::optional<std::string> saved_;
};

TEST_F(DesktopFoldersTest, FixesTheXdgDataFolderItsLogsAndWritesTheBanner) {
    const auto data = home.path() / "VyrDesktop";
    EXPECT_EQ(prepare_desktop_folders(), data);
    EXPECT_EQ(fixed_data_dir(), data);
    EXPECT_EQ(fixed_log_dir(), data / "logs");
    EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
    EXPECT_EQ(test::read_file(log_file_path("raw")), "=== Vyr Packet Desktop v0.11.38 started ===\n");
}

TEST_F(DesktopFoldersTest, AFolderFixedBeforeIsKept) {
    test::TempDir other;
    set_data_dir(other.path());
    EXPECT_EQ(prepare_desktop_folders(), other.path());
    EXPECT_EQ(fixed_log_dir(), other.path() / "logs");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "VyrDesktop"));
}

// A plain file occupies the data folder's path, so "logs" cannot be created beneath it; both paths
// must still be fixed.
TEST_F(DesktopFoldersTest, ALogFolderThatCannotBeMadeDoesNotStopTheStart) {
    test::write_file(home.path() / "VyrDesktop", "a file where the data folder should be");
    EXPECT_EQ(prepare_desktop_folders(), home.path() / "VyrDesktop");
    EXPECT_EQ(fixed_log_dir(), home.path() / "VyrDesktop" / "logs");
}

}  // namespace
}  // namespace vyr
