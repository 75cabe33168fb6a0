#pragma once
// Private to src/web: the WebSocket side of the server. Includes the HTTP
// library, so only the server's own .cpp files include it.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/connection_slots.h"
#include "web/context.h"
#include "web/response.h"

namespace vyr {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The refusal of an invalid opening handshake, or nothing when it is valid.
std::optional<WebResponse> websocket_handshake_refusal(const HttpRequest& request);

// Answers the handshake with 101 and runs the event stream on its own task,
// which keeps the connection's `slot` until the stream ends.
void start_web_client_session(boost::beast::tcp_stream stream, HttpRequest request, WebContext ctx,
                              ConnectionSlots::SlotPtr slot);

}  // namespace vyr
