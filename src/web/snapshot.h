#pragma once
// What a browser is told about the station: the links with their tabs in
// use, and the recent events.
#include <memory>
#include <string>

#include "app/json.h"
#include "web/context.h"

namespace vyr {

// ConnectionSnapshot values in list order; waits for AppState, then for each
// link's lock in turn.
Json connections_snapshot(const std::shared_ptr<AppState>& state);

// The texts below join the hub's kept event texts in as they are, instead of
// parsing and serialising them again.
// StateSnapshot of GET "/api/state": connections first, then the events.
std::string state_snapshot_text(const WebContext& ctx);
// SnapshotMessage, the first WebSocket message: events first, then connections.
std::string snapshot_message_text(const WebContext& ctx);

}  // namespace vyr
