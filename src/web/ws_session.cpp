// GET "/ws": the event stream of one browser. Two coroutines share the
// socket on its strand: the writer sends the snapshot and then every text of
// the hub subscription; the reader answers pings, discards everything else
// the browser sends and notices when it goes away.
#include "web/ws_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "web/frame_batch.h"
#include "web/snapshot.h"
#include "web/ws_frames.h"

namespace vyr {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Deliberate: after the opening handshake the stream writes its frames
// itself, so that a burst of events leaves in one socket write instead of
// one write per event; what the browser sends is only read to answer pings
// and to notice a close.
// The writer's parked completion handler, whatever its type.
struct ParkedWriter {
    virtual ~ParkedWriter() = default;
    virtual void resume() = 0;
};

template <typename Handler>
struct ParkedHandler final : ParkedWriter {
    explicit ParkedHandler(Handler h) : handler(std::move(h)) {}
    void resume() override { std::move(handler)(); }
    Handler handler;
};

struct ClientSession : std::enable_shared_from_this<ClientSession> {
    using Clock = asio::steady_timer::clock_type;

    ClientSession(tcp::socket s, WebContext context)
        : socket(std::move(s)), ctx(std::move(context)), watchdog(socket.get_executor()) {}

    tcp::socket socket;
    WebContext ctx;
    std::shared_ptr<HubSubscription> subscription;
    // The writer while it has nothing to send: resumed once, on the strand,
    // by whatever brings it work (texts, a pong, the end), so a wake-up
    // costs one hand-off instead of a timer's cancel and completion.
    std::unique_ptr<ParkedWriter> parked;
    // One timer watches every write the socket cannot take at once; it is
    // armed when such a write begins and not before, and re-armed only when
    // it fires, never set and cancelled per write.
    asio::steady_timer watchdog;
    bool watching = false;
    std::optional<Clock::time_point> waiting_since;
    // The pong the reader asks the writer to send. Only the latest ping is
    // answered (RFC 6455 allows it), so a client that pings and never reads
    // costs one frame here, not one per ping.
    std::string pong;
    bool ended = false;

    // On the strand. `from_coroutine`: the caller is one of this session's
    // coroutines, which must not resume the writer inside itself.
    void wake(bool from_coroutine) {
        if (!parked) return;
        auto writer = std::move(parked);
        if (from_coroutine)
            asio::post(socket.get_executor(), [writer = std::move(writer)] { writer->resume(); });
        else
            writer->resume();
    }

    void watch();

    void end() {
        if (ended) return;
        ended = true;
        ctx.hub->unsubscribe(subscription);
        wake(true);
        watchdog.cancel();
        boost::system::error_code ignored;
        socket.close(ignored);
    }
};

// Most bytes gathered into one socket write, and how long after a write the
// next one waits to gather more.
constexpr std::size_t batch_bytes = 256 * 1024;
constexpr auto write_gather = std::chrono::microseconds(500);
// A client whose socket takes no bytes for this long is not reading (its
// system would take them even for a hidden tab): it is closed, so a stuck
// or hostile client never holds its batch and its task for good.
constexpr auto write_deadline = std::chrono::seconds(10);

void ClientSession::watch() {
    if (watching || ended || !waiting_since) return;
    watching = true;
    watchdog.expires_at(*waiting_since + write_deadline);
    watchdog.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto s = weak.lock();
        if (!s) return;
        s->watching = false;
        if (ec || s->ended || !s->waiting_since) return;
        if (Clock::now() - *s->waiting_since >= write_deadline)
            s->end();
        else
            s->watch();  // a later write is waiting: watch it from its own start
    });
}

// Parks the writer until ClientSession::wake.
template <typename Token>
auto park(ClientSession& s, Token&& token) {
    return asio::async_initiate<Token, void()>(
        [&s](auto handler) { s.parked = std::make_unique<ParkedHandler<decltype(handler)>>(std::move(handler)); },
        token);
}

// Sends what the non-blocking socket takes of the batch at once: that part
// leaves without a completion to wait for.
void send_now(tcp::socket& socket, FrameBatch& batch, boost::system::error_code& ec) {
    while (!batch.all_sent()) {
        const std::size_t sent = socket.write_some(batch.unsent(), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            ec = {};
            return;
        }
        if (ec) return;
        batch.mark_sent(sent);
    }
}

// The rest the socket could not take at once, awaited under the watchdog.
// False when the socket failed.
asio::awaitable<bool> send_rest(std::shared_ptr<ClientSession> s, FrameBatch& batch) {
    s->waiting_since = ClientSession::Clock::now();
    s->watch();
    auto [ec, n] = co_await asio::async_write(s->socket, batch.unsent(), use_tuple);
    s->waiting_since.reset();
    co_return !ec;
}

asio::awaitable<void> writer(std::shared_ptr<ClientSession> s) {
    FrameBatch batch;
    batch.add_text(snapshot_message_text(s->ctx));
    auto executor = s->socket.get_executor();
    // Captured by the waker instead of the parameter: g++ 12 mishandles
    // lambdas that copy a coroutine parameter.
    std::weak_ptr<ClientSession> weak = s;
    auto waker = [executor, weak] {
        asio::post(executor, [weak] {
            if (auto session = weak.lock()) session->wake(false);
        });
    };
    using Kind = HubSubscription::Item::Kind;
    bool closed = false;
    asio::steady_timer pace(executor);
    auto last_write = ClientSession::Clock::time_point();
    while (!s->ended) {
        // A busy stream gathers what arrives within a short window after its
        // last write into one write, so a burst costs a few wake-ups and
        // writes instead of one per event; a quiet stream sends each event
        // at once, and a stream with nothing waiting sets no timer.
        if (batch.empty() && ClientSession::Clock::now() - last_write < write_gather &&
            s->subscription->has_waiting()) {
            pace.expires_at(last_write + write_gather);
            co_await pace.async_wait(use_tuple);
            if (s->ended) break;
        }
        if (!s->pong.empty()) batch.add_frame(std::exchange(s->pong, {}));
        while (!closed && batch.bytes() < batch_bytes) {
            auto item = s->subscription->try_next(batch.empty() ? std::function<void()>(waker) : nullptr);
            if (!item) break;
            if (item->kind == Kind::Text) batch.add_text(std::move(item->text));
            else if (item->kind == Kind::Missed) batch.add_text(fell_behind_notice(item->missed));
            else closed = true;
        }
        if (batch.empty()) {
            if (closed) break;
            co_await park(*s, asio::use_awaitable);
            continue;
        }
        boost::system::error_code ec;
        send_now(s->socket, batch, ec);
        if (ec) break;
        if (!batch.all_sent() && !co_await send_rest(s, batch)) break;
        batch.clear();
        last_write = ClientSession::Clock::now();
    }
    s->end();
}

asio::awaitable<void> reader(std::shared_ptr<ClientSession> s) {
    // Whatever way this coroutine ends, also when the runtime is torn down
    // under it, a writer still parked is let go: it owns the session, and the
    // session would otherwise own it for ever.
    struct ReleaseParkedWriter {
        ClientSession& session;
        ~ReleaseParkedWriter() { session.parked.reset(); }
    } release{*s};
    WsFrameReader frames;
    std::vector<char> buffer(16 * 1024);
    while (!s->ended) {
        auto [ec, n] = co_await s->socket.async_read_some(asio::buffer(buffer), use_tuple);
        if (ec) break;
        std::string_view data(buffer.data(), n);
        bool stop = false;
        while (!data.empty() && !stop) {
            switch (frames.feed(data)) {
                case WsFrameReader::Outcome::NeedMore: break;
                case WsFrameReader::Outcome::Ping:
                    s->pong.clear();
                    append_ws_frame(s->pong, 0xA, frames.ping_payload());
                    s->wake(true);
                    break;
                case WsFrameReader::Outcome::Close:
                case WsFrameReader::Outcome::ProtocolError: stop = true; break;
            }
        }
        if (stop) break;
    }
    s->end();
}

asio::awaitable<void> web_client_session(websocket::stream<beast::tcp_stream> ws, HttpRequest request, WebContext ctx) {
    auto [ec] = co_await ws.async_accept(request, use_tuple);
    if (ec) co_return;
    auto session = std::make_shared<ClientSession>(ws.next_layer().release_socket(), std::move(ctx));
    // A browser that vanished without closing is noticed by the system.
    session->socket.set_option(asio::socket_base::keep_alive(true), ec);
    session->socket.set_option(asio::ip::tcp::no_delay(true), ec);
    // The writer tries each batch at once and waits only for what is left.
    boost::system::error_code mode_ec;
    session->socket.non_blocking(true, mode_ec);
    if (mode_ec) co_return;
    // Subscribe before the snapshot copies the replay buffer, so that no
    // event falls between the snapshot and the stream.
    session->subscription = session->ctx.hub->subscribe();
    asio::co_spawn(session->socket.get_executor(), reader(session), asio::detached);
    co_await writer(session);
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
    auto executor = stream.get_executor();
    asio::co_spawn(executor,
                   web_client_session(websocket::stream<beast::tcp_stream>(std::move(stream)), std::move(request),
                                      std::move(ctx)),
                   asio::detached);
}

}  // namespace vyr
