#pragma once
// What a browser is told about the station: the links with their tabs in
// use, and the recent events.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "text/json.h"
#include "web/context.h"

namespace vyr {

// ConnectionSnapshot values in list order; waits for AppState, then for each
// link's lock in turn.
Json connections_snapshot(const std::shared_ptr<AppState>& state);

// The snapshots below take the hub's kept event texts in as they are,
// instead of parsing and serialising them again, as pieces to send one
// after another, the events being the hub's shared texts: a client that
// reads slowly holds no copy of them.
using SnapshotParts = std::shared_ptr<const std::vector<WebHub::Text>>;
// StateSnapshot of GET "/api/state": connections first, then the events.
SnapshotParts state_snapshot_pieces(const WebContext& ctx);
// SnapshotMessage, the first WebSocket message: events first, then
// connections. Streams that start while neither the replay nor the links
// change share one list (through ctx.snapshots, when there is one).
SnapshotParts snapshot_message_pieces(const WebContext& ctx);

// The latest SnapshotMessage, for as long as a stream still sends it (the
// cache does not keep it alive: it would keep texts the replay let go of).
class SnapshotCache {
public:
    // The message of this replay version and these links, if one is alive.
    SnapshotParts find(std::uint64_t replay_version, const std::string& head);
    void keep(std::uint64_t replay_version, std::string head, const SnapshotParts& parts);

private:
    std::mutex mutex_;
    std::uint64_t replay_version_ = 0;
    std::string head_;  // the message without its events
    std::weak_ptr<const std::vector<WebHub::Text>> parts_;
};

}  // namespace vyr
