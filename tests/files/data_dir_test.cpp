/*
 * Checks how the data folder is chosen and then fixed. XDG_DATA_HOME comes first, then HOME, then
 * the current folder, and a folder set explicitly goes before all of these until the cells are
 * reset. Environment and cells belong to the whole process, so guards restore the one and the cell
 * test resets the other.
 */
#include "files/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace vyr {
namespace {

// Sets or unsets one variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string because setenv may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DataDirFallback, ChoosesFolderFromEnvironment) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::string expected;
    };
    // Empty values and bytes that are not UTF-8 count as unset, while spaces are kept as part of
    // the name.
    const std::vector<Case> cases = {
        {"/x/data", "/home/op", "/x/data/VyrDesktop"},
        {"", "/home/op", "/home/op/.local/share/VyrDesktop"},
        {std::nullopt, "/home/op", "/home/op/.local/share/VyrDesktop"},
        {"\xff\xfe", "/home/op", "/home/op/.local/share/VyrDesktop"},
        {std::nullopt, std::nullopt, "."},
        {"", "", "."},
        {" rel ", std::nullopt, " rel /VyrDesktop"},
    };
    for (const auto& c : cases) {
        EnvGuard xdg("XDG_DATA_HOME", c.xdg);
        EnvGuard home("HOME", c.home);
        EXPECT_EQ(data_dir_fallback().string(), c.expected);
    }
}

TEST(DataDirCells, SetOnceAndFallbackNotStored) {
    testing_only::reset_folder_cells();
    EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
    EnvGuard home("HOME", std::nullopt);
    EXPECT_EQ(data_path("settings.json").string(), "./settings.json");
    EXPECT_FALSE(fixed_data_dir().has_value());
    EXPECT_EQ(set_data_dir("/first").string(), "/first");
    // The call returns the folder in force, not the one passed in.
    EXPECT_EQ(set_data_dir("/second").string(), "/first");
    EXPECT_EQ(data_path("history.json").string(), "/first/history.json");
    EXPECT_FALSE(fixed_log_dir().has_value());
    set_log_dir("/first/logs");
    set_log_dir("/other");
    EXPECT_EQ(fixed_log_dir()->string(), "/first/logs");
    testing_only::reset_folder_cells();
}

}  // namespace
}  // namespace vyr
