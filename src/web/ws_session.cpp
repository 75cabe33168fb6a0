// GET "/ws": the event stream of one browser. Two coroutines share the
// socket on its strand: the writer sends the snapshot and then every text of
// the hub subscription; the reader discards what the browser sends and
// notices when it goes away.
#include "web/ws_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "web/json_text.h"
#include "web/snapshot.h"

namespace vyr {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct ClientSession {
    ClientSession(beast::tcp_stream stream, WebContext context)
        : ws(std::move(stream)),
          ctx(std::move(context)),
          wake(std::make_shared<asio::steady_timer>(ws.get_executor(), asio::steady_timer::time_point::max())) {}

    websocket::stream<beast::tcp_stream> ws;
    WebContext ctx;
    std::shared_ptr<HubSubscription> subscription;
    // Cancelled (on the strand) to wake the writer when a text arrives.
    std::shared_ptr<asio::steady_timer> wake;
    bool ended = false;

    void end() {
        if (ended) return;
        ended = true;
        ctx.hub->unsubscribe(subscription);
        wake->cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
};

asio::awaitable<bool> send(ClientSession& s, const std::string& text) {
    s.ws.text(true);
    auto [ec, n] = co_await s.ws.async_write(asio::buffer(text), use_tuple);
    co_return !ec;
}

asio::awaitable<void> writer(std::shared_ptr<ClientSession> s) {
    if (!co_await send(*s, compact_sorted(snapshot_message(s->ctx)))) {
        s->end();
        co_return;
    }
    auto executor = s->ws.get_executor();
    std::weak_ptr<asio::steady_timer> wake = s->wake;
    auto waker = [executor, wake] {
        asio::post(executor, [wake] {
            if (auto timer = wake.lock()) timer->cancel();
        });
    };
    while (!s->ended) {
        auto item = s->subscription->try_next(waker);
        if (!item) {
            co_await s->wake->async_wait(use_tuple);
            continue;
        }
        using Kind = HubSubscription::Item::Kind;
        bool sent = false;
        if (item->kind == Kind::Text) sent = co_await send(*s, *item->text);
        else if (item->kind == Kind::Missed) sent = co_await send(*s, fell_behind_notice(item->missed));
        if (!sent) break;
    }
    s->end();
}

asio::awaitable<void> reader(std::shared_ptr<ClientSession> s) {
    beast::flat_buffer buffer;
    while (!s->ended) {
        auto [ec, n] = co_await s->ws.async_read(buffer, use_tuple);
        if (ec) break;
        buffer.consume(buffer.size());
    }
    s->end();
}

asio::awaitable<void> web_client_session(std::shared_ptr<ClientSession> s, HttpRequest request) {
    // Deliberate: keep-alive pings end the session of a browser that vanished
    // without closing its socket, instead of keeping it forever.
    s->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    auto [ec] = co_await s->ws.async_accept(request, use_tuple);
    if (ec) co_return;
    // Subscribe before the snapshot copies the replay buffer, so that no
    // event falls between the snapshot and the stream.
    s->subscription = s->ctx.hub->subscribe();
    auto executor = s->ws.get_executor();
    asio::co_spawn(executor, reader(s), asio::detached);
    co_await writer(s);
}

bool lists_token(std::string_view header, std::string_view token) {
    for (const auto& item : http::token_list(header))
        if (beast::iequals(item, token)) return true;
    return false;
}

}  // namespace

std::optional<WebResponse> websocket_handshake_refusal(const HttpRequest& request) {
    if (request.method() != http::verb::get) return text_response(405, "Request method must be `GET`");
    if (!lists_token(request[http::field::connection], "upgrade"))
        return text_response(400, "Connection header did not include 'upgrade'");
    if (!beast::iequals(request[http::field::upgrade], "websocket"))
        return text_response(400, "`Upgrade` header did not include 'websocket'");
    if (request.find(http::field::sec_websocket_key) == request.end())
        return text_response(400, "`Sec-WebSocket-Key` header missing");
    if (request[http::field::sec_websocket_version] != "13")
        return text_response(400, "`Sec-WebSocket-Version` header did not include '13'");
    if (request.version() < 11)
        return text_response(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
    return std::nullopt;
}

void start_web_client_session(beast::tcp_stream stream, HttpRequest request, WebContext ctx) {
    auto session = std::make_shared<ClientSession>(std::move(stream), std::move(ctx));
    auto executor = session->ws.get_executor();
    asio::co_spawn(executor, web_client_session(session, std::move(request)), asio::detached);
}

}  // namespace vyr
