#pragma once
// Private to src/web: the WebSocket side of the server. Includes the HTTP
// library, so only the server's own .cpp files include it.
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/client_activity.h"
#include "web/connection_slots.h"
#include "web/context.h"
#include "web/response.h"

namespace vyr {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The refusal of an invalid opening handshake, or nothing when it is valid.
std::optional<WebResponse> websocket_handshake_refusal(const HttpRequest& request);

// How an event stream is told to give way to a newer one. It is made before
// the upgrade, since the connection slots may pick the stream at once, and
// handed to the stream's session, which it then ends on the stream's strand.
class StreamStop : public std::enable_shared_from_this<StreamStop> {
public:
    explicit StreamStop(boost::asio::any_io_executor strand) : strand_(std::move(strand)) {}
    // For the slots: from any thread, ends the stream now, or as soon as its
    // session starts.
    std::function<void()> trigger();
    // For the session, on the strand: `end_session` ends it from now on.
    // False when the stream was told to stop before: it is not to start.
    bool attach(std::function<void()> end_session);

private:
    boost::asio::any_io_executor strand_;
    // On the strand.
    bool stopped_ = false;
    std::function<void()> end_session_;
};

// Answers the handshake with 101 and runs the event stream on its own task,
// which keeps the connection's `slot` until the stream ends and notes in
// `activity` each byte its browser takes.
void start_web_client_session(boost::beast::tcp_stream stream, HttpRequest request, WebContext ctx,
                              ConnectionSlots::SlotPtr slot, std::shared_ptr<StreamStop> stop,
                              std::shared_ptr<ClientActivity> activity);

}  // namespace vyr
