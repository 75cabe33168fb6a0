// Where the desktop mode looks for its window module: beside the program
// first (the build folder), then in the installed library folder found from
// the program's own folder; neither gives a sentence naming both. Without
// /proc/self/exe the program's folder is unknown and nothing is loaded, not
// even a module in the folder the program was started in.
#include "entry/window_module_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "desktop/window_module.h"
#include "e2e/web_process.h"
#include "support/temp_dir.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;

// What the program wrote, without the lines a sanitizer's runtime adds to
// it (each begins "==PID=="; without /proc it warns that it cannot name
// the program).
std::string without_sanitizer_lines(const std::string& err) {
    return std::regex_replace(err, std::regex("^==[0-9]+==.*\n", std::regex::multiline), "");
}

// A program folder bin/ under a fresh folder, and a link that names the
// program in it the way /proc/self/exe does.
struct ProgramTree {
    test::TempDir root;
    std::filesystem::path bin = root.path() / "bin";
    std::filesystem::path exe_link = root.path() / "exe";
    std::filesystem::path beside = bin / desktop::window_module_file;
    std::filesystem::path installed =
        (bin / installed_window_module_dir).lexically_normal() / desktop::window_module_file;

    ProgramTree() {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(installed.parent_path());
        std::filesystem::create_symlink(bin / "vyr-packet-desktop", exe_link);
    }
};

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
        ProgramTree tree;
        if (c.beside) test::write_file(tree.beside, "module");
        if (c.installed) test::write_file(tree.installed, "module");

        const auto found = locate_window_module(tree.exe_link);
        ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(found));
        EXPECT_EQ(std::get<std::filesystem::path>(found), c.found_beside ? tree.beside : tree.installed);
    }
}

TEST(WindowModulePathTest, NeitherPlaceNamesBoth) {
    ProgramTree tree;
    const auto found = locate_window_module(tree.exe_link);
    ASSERT_TRUE(std::holds_alternative<std::string>(found));
    EXPECT_EQ(std::get<std::string>(found), std::string("vyr-desktop-window.so is neither in ") + tree.bin.string() +
                                                " nor in " + tree.installed.parent_path().string());
}

TEST(WindowModulePathTest, AnUnreadableProgramLinkFindsNothing) {
    ProgramTree tree;
    std::filesystem::remove(tree.exe_link);
    const auto found = locate_window_module(tree.exe_link);
    ASSERT_TRUE(std::holds_alternative<std::string>(found));
    EXPECT_EQ(std::get<std::string>(found),
              std::string("vyr-desktop-window.so is looked for beside the program and in ") +
                  installed_window_module_dir + " from it, but " + tree.exe_link.string() +
                  ", which names the program, cannot be read: No such file or directory");
}

// The built program in a private mount namespace whose /proc is an empty
// folder, started in a folder that holds a module of that name: it ends
// with the sentence, and never tries the planted file.
TEST(WindowModulePathTest, WithoutProcTheProgramLoadsNothingFromItsStartFolder) {
    const std::vector<std::string> hide_proc = {
        "unshare", "--map-root-user", "--mount", "--propagation", "private",
        "sh", "-c", "mount -t tmpfs vyr-no-proc /proc && exec \"$0\" \"$@\""};
    if (std::system("unshare --map-root-user --mount --propagation private "
                    "sh -c 'mount -t tmpfs vyr-no-proc /proc' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare)";

    test::TempDir start;
    test::write_file(start.path() / desktop::window_module_file, "planted");
    test::TempDir home;
    test::ProgramRun run({}, {"XDG_DATA_HOME=" + home.path().string()}, start.path(), hide_proc);
    ASSERT_EQ(run.wait_exit(10s), 1) << run.err();
    EXPECT_EQ(without_sanitizer_lines(run.err()), std::string("error while running Vyr Packet Desktop: cannot load the desktop window: "
                                     "vyr-desktop-window.so is looked for beside the program and in ") +
                             installed_window_module_dir +
                             " from it, but /proc/self/exe, which names the program, cannot be read: No such file "
                             "or directory\n");
}

}  // namespace
}  // namespace vyr
