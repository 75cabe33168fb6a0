/*
 * Loads settings and board in one blocking job that borrows the host, which must outlive the wait.
 */
#include "commands/off_network.h"

#include "station/blocking.h"
#include "station/host.h"
#include "board/board_load.h"

namespace vyr {

boost::asio::awaitable<bool> preload_link_board(const AppHost& host) {
    return run_blocking([&host] { return board_load(settings_or_default(host.load_settings()), host.data_dir()).enabled; });
}

}  // namespace vyr
