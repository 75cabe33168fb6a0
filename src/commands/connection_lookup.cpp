#include "commands/connection_lookup.h"

#include <algorithm>

namespace vyr {

ConnectionRef find_connection(AppState& state, std::string_view id) {
    std::lock_guard state_lock(state.mutex);
    for (const auto& cell : state.connections) {
        std::lock_guard lock(cell->mutex);
        if (cell->conn.id == id) return cell;
    }
    return nullptr;
}

bool connection_is_agw(AppState& state, std::string_view id) {
    std::lock_guard state_lock(state.mutex);
    for (const auto& cell : state.connections) {
        std::lock_guard lock(cell->mutex);
        if (cell->conn.id == id && cell->conn.protocol == TncProtocol::AGW) return true;
    }
    return false;
}

namespace {

// Deliberate: waits for each link's lock rather than passing over a busy
// one, so a disconnect never answers "Connection not found" for a link that
// exists and a new connect always replaces the old link to its TNC.
template <typename Match>
std::size_t remove_matching(AppState& state, Match match) {
    std::lock_guard state_lock(state.mutex);
    const auto before = state.connections.size();
    std::erase_if(state.connections, [&](const ConnectionRef& cell) {
        std::lock_guard lock(cell->mutex);
        if (!match(cell->conn)) return false;
        reset_link_state(cell->conn);
        return true;
    });
    return before - state.connections.size();
}

}  // namespace

bool remove_connection(AppState& state, std::string_view id) {
    return remove_matching(state, [&](const Connection& c) { return c.id == id; }) > 0;
}

void remove_connections_to(AppState& state, std::string_view host, std::uint16_t port) {
    remove_matching(state, [&](const Connection& c) { return c.host == host && c.port == port; });
}

}  // namespace vyr
