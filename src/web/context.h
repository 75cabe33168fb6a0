#pragma once
// What every web request handler shares: the station, the hub and the one
// web event sink.
#include <memory>

#include "app/event_sink.h"
#include "web/hub.h"

namespace vyr {

struct AppState;

struct WebContext {
    std::shared_ptr<AppState> state;
    WebHubPtr hub;
    EventSinkPtr sink;
};

}  // namespace vyr
