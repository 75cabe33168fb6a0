#pragma once
// Marks a command body that waits on the disk (a settings or history save
// with fsync, a board load or save): both command tables run it on the
// runtime's blocking pool, so the network thread never waits for it.
#include "app/blocking.h"

namespace vyr {

// The wrapped body returns an awaitable of the body's result. The arguments
// are the calling task's own values, alive until it resumes.
template <class Body>
auto off_network(Body body) {
    return [body](auto&... args) { return run_blocking([&body, &args...] { return body(args...); }); };
}

}  // namespace vyr
