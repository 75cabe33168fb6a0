// The Debian package CPack makes from the build: the install tree under
// /usr and nothing else, dependencies found by dpkg-shlibdeps from the
// binaries, what the page needs recommended, no maintainer scripts, an
// entry that starts the packaged program, and nothing lintian reports as
// an error or a warning. Skipped where the Debian tools are missing;
// nothing is installed on the system.
#include <gtest/gtest.h>

#include <set>

#include "embedded/version.h"
#include "install/installed_tree.h"

namespace vyr::test {
namespace {

// The package names a Depends field lists, without versions or alternatives.
std::set<std::string> depended_packages(const std::string& depends) {
    std::set<std::string> names;
    for (const auto& clause : split_on(depends, ','))
        for (const auto& choice : split_on(clause, '|')) {
            const auto words = split_on(choice, ' ');
            if (!words.empty()) names.insert(words.front());
        }
    return names;
}

TEST(DebianPackageTest, CarriesTheInstallTreeAndTheLibrariesItNeeds) {
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"})
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    TempDir out;
    const auto made = run_command({VYR_CPACK, "-G", "DEB", "--config", VYR_BUILD_DIR "/CPackConfig.cmake", "-B",
                                   out.path().string()});
    ASSERT_EQ(made.status, 0) << made.text;
    std::vector<std::filesystem::path> debs;
    for (const auto& e : std::filesystem::directory_iterator(out.path()))
        if (e.path().extension() == ".deb") debs.push_back(e.path());
    ASSERT_EQ(debs.size(), 1u) << made.text;
    const auto deb = debs.front().string();

    const auto field = [&](const std::string& name) {
        return squeezed(run_command({"dpkg-deb", "-f", deb, name}).text);
    };
    EXPECT_EQ(field("Package"), "vyr-packet-desktop");
    EXPECT_EQ(field("Version"), VYR_VERSION);
    EXPECT_EQ(field("Architecture"), squeezed(run_command({"dpkg", "--print-architecture"}).text));
    const auto depends = depended_packages(field("Depends"));
    // The C++ runtime from the program, the toolkit and web view from the
    // window module.
    for (const char* wanted : {"libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0"})
        EXPECT_TRUE(depends.count(wanted)) << wanted << " missing from: " << field("Depends");

    // The symbols' fonts and the log-folder button's xdg-open.
    const auto recommends = depended_packages(field("Recommends"));
    EXPECT_EQ(recommends, (std::set<std::string>{"fonts-symbola", "fonts-noto-color-emoji", "xdg-utils"}))
        << field("Recommends");

    // No maintainer script: nothing to run at install, nothing left after
    // `apt remove`.
    TempDir control;
    ASSERT_EQ(run_command({"dpkg-deb", "--control", deb, control.path().string()}).status, 0);
    std::set<std::string> control_files;
    for (const auto& e : std::filesystem::directory_iterator(control.path()))
        control_files.insert(e.path().filename().string());
    EXPECT_EQ(control_files, (std::set<std::string>{"control", "md5sums"}));

    std::set<std::string> files;
    for (const auto& line : split_on(run_command({"dpkg-deb", "-c", deb}).text, '\n')) {
        const auto words = split_on(line, ' ');
        if (!words.empty() && line[0] == '-') files.insert(words.back());
    }
    const std::set<std::string> expected{
        "./usr/bin/vyr-packet-desktop",
        "./usr/" VYR_MODULE_INSTALL_DIR "/vyr-desktop-window.so",
        "./usr/share/applications/org.vyrpacket.VyrDesktop.desktop",
        "./usr/share/icons/hicolor/32x32/apps/org.vyrpacket.VyrDesktop.png",
        "./usr/share/icons/hicolor/48x48/apps/org.vyrpacket.VyrDesktop.png",
        "./usr/share/icons/hicolor/128x128/apps/org.vyrpacket.VyrDesktop.png",
        "./usr/share/icons/hicolor/256x256/apps/org.vyrpacket.VyrDesktop.png",
        "./usr/share/icons/hicolor/scalable/apps/org.vyrpacket.VyrDesktop.svg",
        "./usr/share/metainfo/org.vyrpacket.VyrDesktop.metainfo.xml",
        "./usr/share/man/man1/vyr-packet-desktop.1.gz",
        "./usr/share/doc/vyr-packet-desktop/copyright",
        "./usr/share/doc/vyr-packet-desktop/changelog.gz",
    };
    EXPECT_EQ(files, expected);
    // A module directly in /usr/lib/<name>/ would make CPack add ldconfig
    // calls; it sits in the multiarch folder.
    const auto arch = squeezed(run_command({"dpkg-architecture", "-qDEB_HOST_MULTIARCH"}, "2>/dev/null").text);
    EXPECT_EQ(std::string(VYR_MODULE_INSTALL_DIR), "lib/" + arch + "/vyr-packet-desktop");

    const auto entry = run_command(
        {"sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -xO ./usr/share/applications/org.vyrpacket.VyrDesktop.desktop",
         deb});
    EXPECT_NE(entry.text.find("\nExec=/usr/bin/vyr-packet-desktop\n"), std::string::npos) << entry.text;

    if (!on_path("lintian")) GTEST_SKIP() << "lintian is not installed";
    const auto lint = run_command({"lintian", "--fail-on", "error,warning", deb});
    EXPECT_EQ(lint.status, 0) << lint.text;
    for (const char* level : {"E: ", "W: "}) EXPECT_EQ(lint.text.find(level), std::string::npos) << lint.text;
}

}  // namespace
}  // namespace vyr::test
