#pragma once
// What every web request handler shares: the station, the hub and the one
// web event sink.
#include <chrono>
#include <memory>

#include "station/event_sink.h"
#include "web/hub.h"

namespace vyr {

struct AppState;
class SnapshotCache;
class WsFanout;

// The event streams' own timing (tests shorten it).
struct StreamTimings {
    // A ping goes to each browser this often; one that has not answered the
    // last one by then has stopped reading and is closed.
    std::chrono::milliseconds ping_interval{25000};
};

struct WebContext {
    std::shared_ptr<AppState> state;
    WebHubPtr hub;
    EventSinkPtr sink;
    // Sends the hub's texts to the WebSocket sessions (ws_fanout.h).
    std::shared_ptr<WsFanout> fanout = nullptr;
    // The first message the streams starting together share (snapshot.h).
    std::shared_ptr<SnapshotCache> snapshots = nullptr;
    StreamTimings stream_timings = {};
};

}  // namespace vyr
