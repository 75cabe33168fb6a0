#pragma once
// What every web request handler shares: the station, the hub and the one
// web event sink.
#include <memory>

#include "station/event_sink.h"
#include "web/hub.h"

namespace vyr {

struct AppState;
class WsFanout;

struct WebContext {
    std::shared_ptr<AppState> state;
    WebHubPtr hub;
    EventSinkPtr sink;
    // Sends the hub's texts to the WebSocket sessions (ws_fanout.h).
    std::shared_ptr<WsFanout> fanout = nullptr;
};

}  // namespace vyr
