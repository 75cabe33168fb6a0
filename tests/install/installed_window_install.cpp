// The installed program started as its desktop entry says, on a private
// display: it finds its window module at the installed place (there is none
// beside it), its window opens, and the window carries the names a desktop
// uses to match it to the entry. (The installed module has no test hook, so
// the page itself is checked by the window tests of the build folder.)
#include <gtest/gtest.h>

#include "desktop_gui/desktop_app.h"
#include "install/installed_tree.h"

namespace vyr::test {
namespace {

using namespace std::chrono_literals;

// A text property of a window as xprop prints it ("NAME(TYPE) = value").
std::string window_property(Window w, const std::string& name) {
    return run_command({"xprop", "-id", std::to_string(w), name}).text;
}

TEST(InstalledWindowTest, TheEntrysProgramOpensItsWindowFromTheInstalledPlace) {
    const InstalledTree tree;
    const auto entry_file = tree.entry_file();
    ASSERT_TRUE(entry_file);
    auto entry = desktop_entry_keys(*entry_file);
    const auto exec = split_on(entry["Exec"], ' ');
    ASSERT_FALSE(exec.empty());
    const auto program = tree.staged(exec.front());
    ASSERT_FALSE(std::filesystem::exists(program.parent_path() / "vyr-desktop-window.so"))
        << "nothing beside the installed program: the module must come from the library folder";
    ::setenv("VYR_EXE", program.c_str(), 1);

    X11Probe x;
    ASSERT_TRUE(x.open()) << "no display";
    TempDir home;
    DesktopApp app(home.path(), "return location.href;");
    const auto w = x.wait_window(window_title, 60s);
    ASSERT_TRUE(w) << "no window titled \"" << window_title << "\"; " << app.run().err();
    EXPECT_EQ(x.icon_size(*w), std::make_pair(32L, 32L));

    // X desktops match a window to its entry by the class, Wayland and GNOME
    // by the application id, which is the entry's own name.
    EXPECT_NE(window_property(*w, "WM_CLASS").find("\"" + entry["StartupWMClass"] + "\""), std::string::npos)
        << window_property(*w, "WM_CLASS");
    EXPECT_EQ(window_property(*w, "_GTK_APPLICATION_ID"),
              "_GTK_APPLICATION_ID(UTF8_STRING) = \"" + entry_file->stem().string() + "\"\n");

    x.request_close(*w);
    EXPECT_EQ(app.run().wait_exit(30s), 0) << app.run().err();
}

}  // namespace
}  // namespace vyr::test
