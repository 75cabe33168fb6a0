#pragma once
// Marks a command body that waits on the disk (a settings or history save
// with fsync, a board load or save): both command tables run it on the
// runtime's blocking pool, so the network thread never waits for it.
#include "station/blocking.h"

namespace vyr {
class AppHost;
}

namespace vyr {

// The wrapped body returns an awaitable of the body's result. The arguments
// are the calling task's own values, alive until it resumes.
template <class Body>
auto off_network(Body body) {
    return [body](auto&... args) { return run_blocking([&body, &args...] { return body(args...); }); };
}

// Reads the board store a new link will share on the blocking pool, so the
// link's own load on its strand finds it kept: the first read of a large
// board file takes a second. True when the board is enabled.
boost::asio::awaitable<bool> preload_link_board(const AppHost& host);

}  // namespace vyr
