#pragma once
// The web mode's HTTP and WebSocket server. Only src/web/*.cpp see the HTTP
// library; this header is all the rest of the program needs.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "web/context.h"
#include "web/hub.h"

namespace boost::asio {
class io_context;
}

namespace vyr {

struct AppState;
class ServingStop;

struct ServeCallbacks {
    // After binding, with the port actually bound (tests bind port 0).
    std::function<void(unsigned short port)> listening;
    // When serving ends: the error text ("Cannot listen on {}: {}",
    // "Server stopped: {}"), or nothing.
    std::function<void(std::optional<std::string> error)> done;
};

// Starts serve_web on the runtime: binds `address` ("{bind}:{port}"),
// prints the two announcement lines, writes the raw-log line and serves
// until the runtime stops, or until the stop it gives back (web/serving_stop.h)
// begins. `timings`: how long it waits for its clients (tests shorten them).
std::shared_ptr<ServingStop> spawn_serve_web(boost::asio::io_context& ioc, std::string address,
                                             std::shared_ptr<AppState> state, WebHubPtr hub, ServeCallbacks callbacks,
                                             WebTimings timings = {});

}  // namespace vyr
