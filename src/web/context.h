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

// How long the web side waits for its clients (tests shorten it).
struct WebTimings {
    // A ping goes to each browser this often; one that has not answered the
    // last one by then has stopped reading and is closed.
    std::chrono::milliseconds ping_interval{25000};
    // A browser whose stream's socket takes no byte for this long while a
    // write waits is not reading (its system would take them even for a
    // hidden tab): it is reset.
    std::chrono::milliseconds stream_stall{10000};
    // A client that takes no byte of its answer for this long is dropped.
    std::chrono::milliseconds answer_stall{60000};
};

struct WebContext {
    std::shared_ptr<AppState> state;
    WebHubPtr hub;
    EventSinkPtr sink;
    // Sends the hub's texts to the WebSocket sessions (ws_fanout.h).
    std::shared_ptr<WsFanout> fanout = nullptr;
    // The first message the streams starting together share (snapshot.h).
    std::shared_ptr<SnapshotCache> snapshots = nullptr;
    WebTimings timings = {};
};

}  // namespace vyr
