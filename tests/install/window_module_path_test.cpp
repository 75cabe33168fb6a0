// Where the desktop mode looks for its window module: beside the program
// first (the build folder), then in the installed library folder found from
// the program's own folder; neither gives a sentence naming both.
#include "entry/window_module_path.h"

#include <gtest/gtest.h>

#include "desktop/window_module.h"
#include "support/temp_dir.h"

namespace vyr {
namespace {

TEST(WindowModulePathTest, BesideTheProgramFirstThenTheInstalledFolder) {
    struct Case {
        const char* name;
        bool beside;
        bool installed;
        bool found_beside;
    };
    const Case cases[] = {
        {"build folder", true, false, true},
        {"installed tree", false, true, false},
        {"both: the build folder's own module wins", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        const auto bin = root.path() / "bin";
        const auto beside = bin / desktop::window_module_file;
        const auto installed = (bin / installed_window_module_dir).lexically_normal() / desktop::window_module_file;
        std::filesystem::create_directories(installed.parent_path());
        std::filesystem::create_directories(bin);
        if (c.beside) test::write_file(beside, "module");
        if (c.installed) test::write_file(installed, "module");

        const auto found = locate_window_module(bin);
        ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(found));
        EXPECT_EQ(std::get<std::filesystem::path>(found), c.found_beside ? beside : installed);
    }
}

TEST(WindowModulePathTest, NeitherPlaceNamesBoth) {
    test::TempDir root;
    const auto bin = root.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto found = locate_window_module(bin);
    ASSERT_TRUE(std::holds_alternative<std::string>(found));
    const auto installed_dir = (bin / installed_window_module_dir).lexically_normal();
    EXPECT_EQ(std::get<std::string>(found), std::string("vyr-desktop-window.so is neither in ") + bin.string() +
                                                " nor in " + installed_dir.string());
}

}  // namespace
}  // namespace vyr
