#pragma once
// The route table of the web server, as a pure function of the method and
// the request target, plus the cross-origin guard of the API routes.
#include <optional>
#include <string>
#include <string_view>

#include "web/response.h"

namespace vyr {

enum class WebRoute { Invoke, State, LogsIndex, LogFile, WebSocket, Static };

struct RouteMatch {
    WebRoute route = WebRoute::Static;
    std::string log_name;  // the decoded {name} of LogFile
    // Set when the routing layer answers by itself (405, or 400 for a path
    // segment that does not decode to text); no handler runs then.
    std::optional<WebResponse> answer;
};

RouteMatch match_route(std::string_view method, std::string_view target);

// Header names, schemes and host names compare without letter case.
std::string ascii_lower(std::string_view text);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Deliberate: a browser page from another site must not reach the API (it
// could make the station transmit), so an Origin whose host and port differ
// from the Host header is refused with 403. Requests without Origin pass.
std::optional<WebResponse> foreign_origin_refusal(WebRoute route, std::string_view origin, bool has_origin,
                                                  std::string_view host);

}  // namespace vyr
