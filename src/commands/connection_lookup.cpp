/*
 * Keeps the connection list and the table of pending dials consistent under AppState's mutex.
 * Removal runs in two phases: matching links are collected while they are unlisted, then each is
 * reset after the mutex is released. A connect calls reserve_dial first and ends with
 * list_dialled_link or release_dial, which both compare tickets, so an overtaken connect cannot
 * disturb the entry of a newer one.
 */
#include "commands/connection_lookup.h"

#include <algorithm>
#include <string>

namespace vyr {

ConnectionRef find_connection(AppState& state, std::string_view id) {
    std::lock_guard state_lock(state.mutex);
    for (const auto& cell : state.connections)
        if (cell->id == id) return cell;
    return nullptr;
}

bool connection_is_agw(AppState& state, std::string_view id) {
    std::lock_guard state_lock(state.mutex);
    return std::any_of(state.connections.begin(), state.connections.end(), [&](const ConnectionRef& cell) {
        return cell->id == id && cell->protocol == TncProtocol::AGW;
    });
}

void tear_down_links(const std::vector<ConnectionRef>& links) {
    for (const auto& cell : links) {
        auto lock = cell->lock();
        reset_tnc_state(cell->conn);
    }
}

namespace {

// Unlisting is one step under AppState's lock; the teardowns follow with
// only each link's own lock, so a busy link delays nothing but itself.
template <typename Match>
std::vector<ConnectionRef> unlist_matching(AppState& state, Match match) {
    std::vector<ConnectionRef> removed;
    std::lock_guard state_lock(state.mutex);
    std::erase_if(state.connections, [&](const ConnectionRef& cell) {
        if (!match(*cell)) return false;
        // Copied before the erase drops the list's entry, so the caller can still reach the link
        // to reset it.
        removed.push_back(cell);
        return true;
    });
    return removed;
}

// The predicate keeps a view of the host, so it must not outlive the text passed in.
auto same_tnc(std::string_view host, std::uint16_t port) {
    return [host, port](const ConnectionCell& c) { return c.host == host && c.port == port; };
}

}  // namespace

bool remove_connection(AppState& state, std::string_view id) {
    const auto removed = unlist_matching(state, [&](const ConnectionCell& c) { return c.id == id; });
    tear_down_links(removed);
    return !removed.empty();
}

void remove_connections_to(AppState& state, std::string_view host, std::uint16_t port) {
    tear_down_links(unlist_matching(state, same_tnc(host, port)));
}

void remove_all_connections(AppState& state) {
    tear_down_links(unlist_matching(state, [](const ConnectionCell&) { return true; }));
}

std::string dial_key(std::string_view host, std::uint16_t port) {
    return std::string(host) + ":" + std::to_string(port);
}

std::uint64_t reserve_dial(AppState& state, std::string_view host, std::uint16_t port) {
    std::vector<ConnectionRef> removed;
    std::uint64_t ticket = 0;
    {
        std::lock_guard state_lock(state.mutex);
        // Unlisting and taking the ticket share one locked block; otherwise an older dial could
        // list its link between the two and stay listed.
        std::erase_if(state.connections, [&](const ConnectionRef& cell) {
            if (!same_tnc(host, port)(*cell)) return false;
            removed.push_back(cell);
            return true;
        });
        // If the counter stands at 4, this connect gets 5. A second one to the same key gets 6 and
        // overwrites the entry, so the first later finds 6 instead of 5 and is refused.
        ticket = ++state.next_dial_ticket;
        state.dialling[dial_key(host, port)] = ticket;
    }
    tear_down_links(removed);
    return ticket;
}

bool list_dialled_link(AppState& state, const ConnectionRef& cell, std::uint64_t ticket) {
    std::lock_guard state_lock(state.mutex);
    // The key is rebuilt from the cell, so its host text and port must equal those given to
    // reserve_dial.
    const auto entry = state.dialling.find(dial_key(cell->host, cell->port));
    if (entry == state.dialling.end() || entry->second != ticket) return false;
    state.dialling.erase(entry);
    state.connections.push_back(cell);
    return true;
}

void release_dial(AppState& state, std::string_view host, std::uint16_t port, std::uint64_t ticket) {
    std::lock_guard state_lock(state.mutex);
    const auto entry = state.dialling.find(dial_key(host, port));
    if (entry != state.dialling.end() && entry->second == ticket) state.dialling.erase(entry);
}

}  // namespace vyr
