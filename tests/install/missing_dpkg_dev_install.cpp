// The packager's build on a system without dpkg-dev: the Release configure
// and the package step stop with a sentence that names the package, where
// they went on before, one without its hardening flags, the other writing a
// package that depended on nothing. The tools are taken away by a PATH that
// lacks the one program and by turning off CMake's own search of the
// system folders, where this machine has them.
#include <gtest/gtest.h>

#include "install/installed_tree.h"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

// A folder of links to every program on PATH but one, the first of each
// name winning as in a look-up: PATH as a system without that program has it.
class PathWithout {
public:
    explicit PathWithout(const std::string& missing) {
        const char* path = std::getenv("PATH");
        for (const auto& dir : split_on(path ? path : "", ':')) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir, ec)) {
                if (e.path().filename() == missing) continue;
                std::error_code taken;  // a name an earlier folder already gave
                fs::create_symlink(e.path(), bin_.path() / e.path().filename(), taken);
            }
        }
    }
    std::string env() const { return "PATH=" + bin_.path().string(); }

private:
    TempDir bin_;
};

struct ConfigureCase {
    const char* name;
    std::vector<std::string> options;
    bool stops;
};

TEST(MissingDpkgDevTest, OnlyAReleaseConfigureThatTakesTheHardeningFlagsStopsAndNamesDpkgDev) {
    const PathWithout path("dpkg-buildflags");
    const std::vector<ConfigureCase> cases{
        {"the packager's build", {"-DCMAKE_BUILD_TYPE=Release"}, true},
        {"the build type the sentence offers instead", {"-DCMAKE_BUILD_TYPE=RelWithDebInfo"}, false},
        {"a sanitizer build, which takes no hardening flags", {"-DCMAKE_BUILD_TYPE=Release", "-DVYR_SANITIZE=ON"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir build;
        std::vector<std::string> words{"env", path.env(), VYR_CMAKE, "-S", VYR_SOURCE_DIR, "-B", build.path().string(),
                                       "-G", "Ninja", "-DBUILD_TESTING=OFF", "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF",
                                       "-DCMAKE_CXX_COMPILER=" VYR_CXX_COMPILER};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const auto out = run_command(words);
        const auto text = squeezed(out.text);
        // The compiler was found, so the configure came as far as the flags.
        ASSERT_NE(text.find("Check for working CXX compiler"), std::string::npos) << out.text;
        const bool named = text.find("A Release build takes Debian's hardening flags from dpkg-buildflags, which is "
                                     "not installed: install the package dpkg-dev") != std::string::npos;
        EXPECT_EQ(named, c.stops) << out.text;
        if (c.stops) {
            EXPECT_NE(out.status, 0) << out.text;
        }
    }
}

TEST(MissingDpkgDevTest, ThePackageStepWithoutDpkgShlibdepsStopsAndWritesNoPackage) {
    const PathWithout path("dpkg-shlibdeps");
    TempDir out;
    const auto made = run_command({"env", path.env(), VYR_CPACK, "-G", "DEB", "--config",
                                   VYR_BUILD_DIR "/CPackConfig.cmake", "-B", out.path().string(), "-D",
                                   "CMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF"});
    EXPECT_NE(made.status, 0) << made.text;
    EXPECT_NE(squeezed(made.text).find("The Debian package takes its dependencies (Depends) from dpkg-shlibdeps, "
                                       "which is not installed: install the package dpkg-dev"),
              std::string::npos)
        << made.text;
    std::vector<fs::path> debs;
    for (const auto& e : fs::recursive_directory_iterator(out.path()))
        if (e.path().extension() == ".deb") debs.push_back(e.path());
    EXPECT_TRUE(debs.empty()) << debs.front();
}

}  // namespace
}  // namespace vyr::test
