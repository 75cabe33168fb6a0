#include <malloc.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "entry/command_line.h"

int main(int argc, char** argv) {
    // A TNC or browser that goes away must fail a write, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    // One malloc arena for the whole process, set before any thread starts.
    // glibc gives every thread that allocates (the network thread, the disk
    // pool's two, the board's heard writer) an arena of its own, and memory
    // freed into an arena stays there for that arena's next allocations, so
    // each thread that once worked on a large board keeps a share of the
    // process's size. The threads seldom allocate at the same moment, and
    // sharing one arena showed no cost in the benchmarks. A MALLOC_ARENA_MAX
    // given in the environment is left to glibc.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, 1);
    return vyr::program_main(std::vector<std::string>(argv + 1, argv + argc));
}
