#pragma once
// What a browser is told about the station: the links with their tabs in
// use, and the recent events.
#include <memory>

#include "app/json.h"
#include "web/context.h"

namespace vyr {

// ConnectionSnapshot values in list order; waits for AppState, then for each
// link's lock in turn.
Json connections_snapshot(const std::shared_ptr<AppState>& state);

// StateSnapshot of GET "/api/state": connections first, then the events.
Json state_snapshot(const WebContext& ctx);
// SnapshotMessage, the first WebSocket message: events first, then connections.
Json snapshot_message(const WebContext& ctx);

}  // namespace vyr
