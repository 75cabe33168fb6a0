#pragma once
// The first read of the board store a new link will share, moved off the
// network thread.
#include <boost/asio/awaitable.hpp>

namespace vyr {
class AppHost;
}

namespace vyr {

// Reads the board store a new link will share on the blocking pool, so the
// link's own load on its strand finds it kept: the first read of a large
// board file takes a second. True when the board is enabled.
boost::asio::awaitable<bool> preload_link_board(const AppHost& host);

}  // namespace vyr
