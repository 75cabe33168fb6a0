// The tree `cmake --install` stages: the desktop entry starts the installed
// program and names icons that are there in the theme sizes and as a
// drawing, the metainfo describes that entry to the software centres, the
// gzipped manual page sits where its name and section say and tells what
// the program's own --help tells, the program serves its page in web mode
// from the installed place, and without its module it still ends with the
// clear error.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "embedded/client_files.h"
#include "embedded/version.h"
#include "install/installed_tree.h"

namespace vyr::test {
namespace {

using namespace std::chrono_literals;

// Each test starts from the desktop entry: SetUp takes the program from its Exec line, as a
// launcher would. It also sets VYR_EXE anew, so the path the last test puts there does not carry
// over to another test.
class InstalledTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto file = tree.entry_file();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // entry_file and program being filled.
        ASSERT_TRUE(file) << "exactly one desktop entry under " << tree.under_prefix("share/applications");
        entry_file = *file;
        entry = desktop_entry_keys(entry_file);
        // A missing Exec key reads as an empty string, which splits into no words and fails the
        // next check. Arguments after the first word are dropped.
        const auto exec = split_on(entry["Exec"], ' ');
        ASSERT_FALSE(exec.empty()) << "the entry has an Exec line";
        program = exec.front();
        ::setenv("VYR_EXE", tree.staged(program).c_str(), 1);
        // With the error code a missing prefix gives an empty walk instead of an exception; the
        // test that needs the module checks the count itself.
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(tree.staged(tree.prefix), ec))
            if (e.path().filename() == "vyr-desktop-window.so") modules.push_back(e.path());
    }

    InstalledTree tree;
    std::filesystem::path entry_file;
    std::map<std::string, std::string> entry;
    // Goes through staged() before any use on disk: /usr/bin/x is looked up as usr/bin/x below
    // destdir.
    std::filesystem::path program;  // as the installed system sees it
    std::vector<std::filesystem::path> modules;  // staged
};

TEST_F(InstalledTreeTest, TheEntryStartsTheInstalledProgramAndNamesItsIcons) {
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Name"], "Vyr Packet Desktop");
    EXPECT_FALSE(entry["Comment"].empty());
    // The list may end in ';', since split_on drops empty parts.
    const auto categories = split_on(entry["Categories"], ';');
    for (const char* wanted : {"HamRadio", "Network"})
        EXPECT_NE(std::find(categories.begin(), categories.end(), wanted), categories.end()) << wanted;

    ASSERT_TRUE(program.is_absolute()) << program << ": the entry works whatever the launcher's PATH";
    EXPECT_EQ(program, tree.prefix / "bin" / "vyr-packet-desktop");
    const auto status = std::filesystem::status(tree.staged(program));
    EXPECT_TRUE(std::filesystem::is_regular_file(status)) << tree.staged(program);
    // The execute bit for others matters because the people who start an installed program are
    // usually neither its owner nor in its group.
    EXPECT_NE(status.permissions() & std::filesystem::perms::others_exec, std::filesystem::perms::none);

    ASSERT_FALSE(entry["Icon"].empty());
    // stem() removes only the last suffix, so org.vyrpacket.VyrDesktop.desktop gives
    // org.vyrpacket.VyrDesktop, dots included.
    EXPECT_EQ(entry["Icon"], entry_file.stem()) << "the icon is named like the application";
    for (unsigned size : {32u, 48u, 128u, 256u}) {
        const auto dim = std::to_string(size) + "x" + std::to_string(size);
        const auto icon = tree.under_prefix("share/icons/hicolor/" + dim + "/apps/" + entry["Icon"] + ".png");
        // png_size gives nothing for a file that is not a PNG, and nothing never equals a pair, so
        // this fails for a wrong format as well as a wrong size.
        EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
    }
    const auto drawing = read_file(tree.under_prefix("share/icons/hicolor/scalable/apps/" + entry["Icon"] + ".svg"));
    EXPECT_NE(drawing.find("<svg"), std::string::npos) << "the scalable icon is an SVG drawing";
    EXPECT_NE(drawing.find("<path"), std::string::npos) << "drawn as paths, not a picture inside";
    EXPECT_EQ(drawing.find("<image"), std::string::npos) << "drawn as paths, not a picture inside";
}

TEST_F(InstalledTreeTest, TheMetainfoDescribesTheEntryAndPassesTheValidator) {
    const auto file = tree.under_prefix("share/metainfo/" + entry_file.stem().string() + ".metainfo.xml");
    const auto text = read_file(file);
    ASSERT_FALSE(text.empty()) << file;
    // The loop deduces its list type from the elements, so each must be a std::string; the bare
    // literals are wrapped for that reason.
    for (const std::string& wanted :
         {"<id>" + entry_file.stem().string() + "</id>",
          "<launchable type=\"desktop-id\">" + entry_file.filename().string() + "</launchable>",
          std::string("<project_license>GPL-3.0-or-later</project_license>"),
          std::string("<release version=\"") + VYR_VERSION + "\" date=\"" + VYR_BUILD_DATE + "\"/>"})
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted << " in\n" << text;
    // The checks above need no tool and come first, so they count even where the validator is
    // missing.
    if (!on_path("appstreamcli")) GTEST_SKIP() << "appstreamcli is not installed";
    const auto out = run_command({"appstreamcli", "validate", "--no-net", "--pedantic", file.string()});
    EXPECT_EQ(out.status, 0) << out.text;
    // Only pedantic notes: no error, warning or information.
    for (const char* level : {"E: ", "W: ", "I: "}) EXPECT_EQ(out.text.find(level), std::string::npos) << out.text;
}

TEST_F(InstalledTreeTest, TheLicenceAndTheChangelogComeWithTheProgram) {
    const auto doc = tree.under_prefix("share/doc/vyr-packet-desktop");
    const auto copyright = read_file(doc / "copyright");
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test.
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;
    EXPECT_NE(copyright.find("\nLicense: GPL-3.0-or-later\n"), std::string::npos) << copyright;
    // Error output is dropped so that the text holds only the unpacked changelog; a failure of
    // gzip shows in the status.
    const auto changelog = run_command({"gzip", "-dc", (doc / "changelog.gz").string()}, "2>/dev/null");
    ASSERT_EQ(changelog.status, 0);
    // The newest entry stands first in a Debian changelog, so it has to carry the version of this
    // build.
    EXPECT_EQ(changelog.text.rfind(std::string("vyr-packet-desktop (") + VYR_VERSION + ") ", 0), 0u) << changelog.text;
}

TEST_F(InstalledTreeTest, TheEntryPassesTheDesktopFileValidator) {
    if (!on_path("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    const auto out = run_command({"desktop-file-validate", "--no-hints", entry_file.string()});
    EXPECT_EQ(out.status, 0) << out.text;
    // run_command joins both output streams, so even a warning that leaves the status at 0 fails
    // here.
    EXPECT_EQ(out.text, "");
}

TEST_F(InstalledTreeTest, TheManualPageSaysWhatTheProgramsHelpSays) {
    const std::string name = program.filename().string();
    const auto page = tree.under_prefix("share/man/man1/" + name + ".1.gz");
    ASSERT_TRUE(std::filesystem::exists(page)) << page;
    if (!on_path("groff")) GTEST_SKIP() << "groff is not installed";
    // The page's path arrives as "$0" and is never parsed as shell text, while the options are
    // pasted into the script and may be several. The status is that of groff, the last command of
    // the pipe, so a failed gzip does not show in it.
    const auto roff = [&](const std::string& options, const std::string& redirect) {
        return run_command({"sh", "-c", "gzip -dc \"$0\" | groff -man -Tutf8 " + options, page.string()}, redirect);
    };
    // -ww turns on all warnings and -z suppresses the formatted page, so whatever text comes back
    // is a complaint.
    const auto warnings = roff("-ww -z", "2>&1");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.text, "") << "roff warnings";
    // Plain text: no bold or underline; groff's minus and hyphen read as "-".
    auto rendered = roff("-P-cbou", "2>/dev/null").text;
    // Each of these dashes is three bytes in UTF-8 and shrinks to one. The search can go on from
    // the same offset, because the "-" put there does not match again.
    for (const std::string dash : {"\u2212", "\u2010"})
        for (auto at = rendered.find(dash); at != std::string::npos; at = rendered.find(dash, at))
            rendered.replace(at, dash.size(), "-");
    // groff wraps and indents to its own width; with single blanks between words, a phrase is
    // found wherever its line was broken.
    rendered = squeezed(rendered);
    std::string upper = name;
    // toupper is undefined for negative values, which a plain char can hold, hence the unsigned
    // parameter.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // For vyr-packet-desktop the page has to open with "VYR-PACKET-DESKTOP(1) ".
    EXPECT_EQ(rendered.rfind(upper + "(1) ", 0), 0u) << "title and section match the file's name: " << rendered;

    // What it is, for apropos; the footer carries the build's date.
    EXPECT_NE(rendered.find(" NAME " + name + " - " + VYR_PROJECT_DESCRIPTION + " SYNOPSIS "), std::string::npos)
        << rendered;
    for (const char* section : {" FILES ", " ENVIRONMENT "})
        EXPECT_NE(rendered.find(section), std::string::npos) << section << rendered;
    for (const char* named : {"$XDG_DATA_HOME/VyrDesktop/", "settings.json", "pbbs_data.json", "pbbs_heard.json",
                              "history.json", "web-client.txt", "logs/{yymmdd}_{category}.log", " HOME "})
        EXPECT_NE(rendered.find(named), std::string::npos) << named;

    ProgramRun help({"--help"}, {}, {});
    ASSERT_EQ(help.wait_exit(10s), 0);
    std::istringstream lines(help.out());
    std::string line;
    std::getline(lines, line);  // the title, which the footer carries before the version and the date
    EXPECT_NE(rendered.find(line + " " + VYR_VERSION + " " + VYR_BUILD_DATE + " " + upper + "(1)"), std::string::npos)
        << rendered;
    // Ties the page to the program: each further line of the help has to occur in the page, apart
    // from spacing, so a changed help text needs the same change there. Lines are looked up one by
    // one, so the page may put more text between them.
    while (std::getline(lines, line)) {
        // "Usage:" is the SYNOPSIS heading of a manual page.
        if (squeezed(line).empty() || line == "Usage:") continue;
        EXPECT_NE(rendered.find(squeezed(line)), std::string::npos) << "missing from the page: " << line << "\n"
                                                                    << rendered;
    }
}

TEST_F(InstalledTreeTest, TheInstalledProgramServesItsPageInWebMode) {
    WebServer server;
    ASSERT_TRUE(server.ready()) << server.run().err();
    const auto reply = http_get(server.port(), "/");
    EXPECT_EQ(reply.status, 200);
    // The copy embedded in the client files is the reference, and the body has to equal it byte
    // for byte.
    const auto index = embedded_client_file("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(reply.body, *index);
}

TEST_F(InstalledTreeTest, WithoutAUsableModuleTheWindowFailsClearly) {
    struct Case {
        const char* name;
        std::optional<std::string> module_bytes;  // in the installed place, or none
        std::string error_after_colon;            // "" for dlopen's own reason
    };
    // The first case creates no module at all. The second puts a plain text file in its place,
    // where the empty string leaves only the fixed prefix to compare, as the loader words the
    // rest.
    const Case cases[] = {
        {"no module anywhere", std::nullopt, "vyr-desktop-window.so is neither in "},
        {"a module that is not a library", "not an ELF file", ""},
    };
    // The module's folder as the installed program finds it, carried over
    // to a tree of the program alone.
    ASSERT_EQ(modules.size(), 1u) << "one window module is installed";
    // Relative to the program's folder, for example "../lib/<arch>/vyr-packet-desktop", so the
    // same step can be taken from the bin folder of another tree.
    const auto module_from_bin = modules.front().parent_path().lexically_relative(tree.staged(program).parent_path());
    EXPECT_NE(module_from_bin, ".") << "the module has a folder of its own, away from the programs";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so no file of one case is there for the next.
        TempDir root;
        const auto bin = root.path() / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(tree.staged(program), bin / program.filename());
        // Normalising turns "bin/../lib" into "lib". The checks below compare this path as text
        // with the one in the error message.
        const auto module_dir = (bin / module_from_bin).lexically_normal();
        if (c.module_bytes) {
            std::filesystem::create_directories(module_dir);
            write_file(module_dir / "vyr-desktop-window.so", *c.module_bytes);
        }
        ::setenv("VYR_EXE", (bin / program.filename()).c_str(), 1);
        // An empty data folder keeps the run away from the user's own settings. It is declared
        // before the run and so is destroyed after it.
        TempDir home;
        ProgramRun run({}, {"XDG_DATA_HOME=" + home.path().string()});
        ASSERT_EQ(run.wait_exit(10s), 1) << run.err();
        const std::string prefix = "error while running Vyr Packet Desktop: cannot load the desktop window: ";
        EXPECT_EQ(run.err().rfind(prefix + c.error_after_colon, 0), 0u) << run.err();
        // With a bad module the message has to name its path. Without one the whole error output
        // is compared, final line end included, so any extra line fails.
        if (c.module_bytes)
            EXPECT_NE(run.err().find((module_dir / "vyr-desktop-window.so").string()), std::string::npos)
                << "the reason names the file that failed: " << run.err();
        else
            EXPECT_EQ(run.err(), prefix + "vyr-desktop-window.so is neither in " + bin.string() + " nor in " +
                                     module_dir.string() + "\n");
    }
}

}  // namespace
}  // namespace vyr::test
