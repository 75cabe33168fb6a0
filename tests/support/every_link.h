#pragma once
// The end of a test that made links through the connect commands.
#include <mutex>
#include <vector>

#include "commands/connection_lookup.h"
#include "station/state.h"

namespace vyr::test {

// Takes every link out of the state and tears it down; called while the
// runtime its strands and writers live on still runs.
inline void tear_down_every_link(AppState& state) {
    std::vector<ConnectionRef> links;
    {
        std::lock_guard lock(state.mutex);
        links.swap(state.connections);
    }
    tear_down_links(links);
}

}  // namespace vyr::test
