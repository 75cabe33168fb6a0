#pragma once
// The walks of AppState's connection list. They hold AppState's lock only
// and read each link's fixed identity (id, host, port, protocol), never a
// link's own lock, so a link that another task is busy with is neither
// passed over nor waited for. Ids and hosts compare as exact bytes, ports as
// numbers. None of these sends a frame or raises an event.
#include <cstdint>
#include <string_view>
#include <vector>

#include "station/state.h"

namespace vyr {

// The first link with this id, or null. The caller locks it itself; it may
// have been removed in between and then reads as not connected.
ConnectionRef find_connection(AppState& state, std::string_view id);

// True when some link with this id speaks AGWPE; false also when none has it.
bool connection_is_agw(AppState& state, std::string_view id);

// Unlists every link with this id and then tears each down
// (reset_tnc_state, under its own lock only); true when at least one was
// removed.
bool remove_connection(AppState& state, std::string_view id);

// The same for every link to exactly this host text and port.
void remove_connections_to(AppState& state, std::string_view host, std::uint16_t port);

// The same for every link: the station's stop.
void remove_all_connections(AppState& state);

// Tears down links already unlisted, one link lock at a time.
void tear_down_links(const std::vector<ConnectionRef>& links);

// The key under which connects to one TNC are reserved while they dial.
std::string dial_key(std::string_view host, std::uint16_t port);

// Starts a connect to host:port: unlists (and tears down) the links to that
// TNC and reserves it for this connect. The ticket that comes back is handed
// to list_dialled_link once the dial is done.
std::uint64_t reserve_dial(AppState& state, std::string_view host, std::uint16_t port);

// Lists `cell` when its connect is still the latest one to its TNC, in the
// same locked step that checks it; false (nothing listed) when a newer
// connect to the same TNC started meanwhile. Either way the reservation of
// this ticket ends.
bool list_dialled_link(AppState& state, const ConnectionRef& cell, std::uint64_t ticket);

// Ends a reservation whose dial failed, unless a newer connect holds it.
void release_dial(AppState& state, std::string_view host, std::uint16_t port, std::uint64_t ticket);

}  // namespace vyr
