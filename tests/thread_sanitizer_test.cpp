// In a ThreadSanitizer build, a race must fail the test it happens in, at
// once: the settings CTest hands every test (the suppressions and
// halt_on_error) have to reach it. A planted race in a child shows it.
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace vyr {
namespace {

TEST(ThreadSanitizerSettings, DISABLED_PlantedRace) {
    int shared = 0;
    std::thread other([&] {
        for (int i = 0; i < 1000; ++i) ++shared;
    });
    for (int i = 0; i < 1000; ++i) ++shared;
    other.join();
    EXPECT_GT(shared, 0);
}

TEST(ThreadSanitizerSettings, APlantedRaceEndsTheTestThatRunsIt) {
    const char* options = std::getenv("TSAN_OPTIONS");
    ASSERT_NE(options, nullptr) << "the test's environment lacks TSAN_OPTIONS";
    EXPECT_NE(std::string(options).find("halt_on_error=1"), std::string::npos) << options;
    EXPECT_NE(std::string(options).find("tsan.supp"), std::string::npos) << options;

    test::TempDir dir;
    const auto output = (dir / "race.txt").string();
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=ThreadSanitizerSettings.DISABLED_PlantedRace";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const auto text = test::read_file(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << text;
    EXPECT_NE(text.find("ThreadSanitizer: data race"), std::string::npos) << text;
    // halt_on_error: the report ends the process before the test can pass.
    EXPECT_EQ(text.find("[       OK ] ThreadSanitizerSettings.DISABLED_PlantedRace"), std::string::npos) << text;
}

}  // namespace
}  // namespace vyr

#endif
