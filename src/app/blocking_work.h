#pragma once
// Where work that waits on the disk goes (a board save with its fsync), so it
// never runs under a lock or on a thread that serves links and browsers. A
// link holds the function it posts through; the program's default is one
// small pool of threads made here, and only here.
#include <functional>

namespace vyr {

using BlockingWork = std::function<void()>;
using PostBlocking = std::function<void(BlockingWork)>;

// Runs each job on the process's blocking-work threads, in no fixed order
// between jobs. Never blocks the caller.
PostBlocking default_post_blocking();

}  // namespace vyr
