// Preloaded into the program by the stop tests: a disk whose syncs wait
// while the file named by VYR_TEST_FSYNC_GATE exists, so a save can be held
// under way for as long as a test needs.
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

extern "C" int fsync(int fd) {
    using fsync_fn = int (*)(int);
    static const auto real_fsync = reinterpret_cast<fsync_fn>(::dlsym(RTLD_NEXT, "fsync"));
    static const char* const gate = std::getenv("VYR_TEST_FSYNC_GATE");
    struct stat info {};
    const timespec pause{0, 5'000'000};
    while (gate && ::stat(gate, &info) == 0) ::nanosleep(&pause, nullptr);
    return real_fsync(fd);
}
