#pragma once
// The walks of AppState's connection list. Each holds AppState's lock for
// the whole walk and waits for each Connection's lock in turn, so a link that
// another task is busy with is never passed over. Ids and hosts compare as
// exact bytes, ports as numbers. None of these sends a frame or raises an
// event.
#include <cstdint>
#include <string_view>

#include "app/state.h"

namespace vyr {

// The first link with this id, or null. The caller locks it itself; it may
// have been removed in between and then reads as not connected.
ConnectionRef find_connection(AppState& state, std::string_view id);

// True when some link with this id speaks AGWPE; false also when none has it.
bool connection_is_agw(AppState& state, std::string_view id);

// Tears down (reset_link_state) and unlists every link with this id; true
// when at least one was removed.
bool remove_connection(AppState& state, std::string_view id);

// The same for every link to exactly this host text and port.
void remove_connections_to(AppState& state, std::string_view host, std::uint16_t port);

}  // namespace vyr
