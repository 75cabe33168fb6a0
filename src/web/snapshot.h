#pragma once
// What a browser is told about the station: the links with their tabs in
// use, and the recent events.
#include <memory>
#include <string>
#include <vector>

#include "text/json.h"
#include "web/context.h"

namespace vyr {

// ConnectionSnapshot values in list order; waits for AppState, then for each
// link's lock in turn.
Json connections_snapshot(const std::shared_ptr<AppState>& state);

// The snapshots below take the hub's kept event texts in as they are,
// instead of parsing and serialising them again.
// StateSnapshot of GET "/api/state": connections first, then the events.
std::string state_snapshot_text(const WebContext& ctx);
// SnapshotMessage, the first WebSocket message: events first, then
// connections. As pieces to send one after another, the events being the
// hub's shared texts, so a browser that reads slowly holds no copy of them.
std::vector<WebHub::Text> snapshot_message_pieces(const WebContext& ctx);
// The pieces as one text.
std::string joined_text(const std::vector<WebHub::Text>& pieces);

}  // namespace vyr
