// GET "/ws": the event stream of one browser. Two coroutines share the
// socket on its strand: the writer sends the snapshot and then every text of
// the hub subscription; the reader answers pings, takes the pongs to the
// stream's own pings, answers a close, discards everything else the browser
// sends and notices when it goes away.
#include "web/ws_session.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <random>
#include <tuple>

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
#include "web/guard_headers.h"
#include "web/ws_fanout.h"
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

// Most bytes and buffers gathered into one socket write (the buffers
// bounded by the system's limit per write: 511 frames of a header and a
// text), and how long after a write the writer waits to gather more.
constexpr std::size_t batch_bytes = 256 * 1024;
constexpr std::size_t batch_buffers = IOV_MAX - 2;
constexpr auto write_gather = std::chrono::microseconds(500);

// The payload of a ping: one the browser cannot answer without reading the
// stream up to it.
std::string ping_payload() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const auto value = generator();
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Who writes to the socket. The writer coroutine starts with the snapshot
// and keeps the socket while anything is left over: a write the socket
// could not take at once, a pong, a lag report, the end. Once it has sent
// everything it hands the socket to the fan-out, which then sends each
// event from its own job without a hand-off per browser, until a write is
// not taken whole or something else comes up; then it hands the socket
// back, with the batch as it stands. The hand-overs happen under
// `send_mutex`, so the two never write at once and no text is sent twice,
// lost or overtaken.
struct ClientSession : FanoutTarget, std::enable_shared_from_this<ClientSession> {
    using Clock = asio::steady_timer::clock_type;

    ClientSession(tcp::socket s, WebContext context, ConnectionSlots::SlotPtr held,
                  std::shared_ptr<ClientActivity> moves)
        : socket(std::move(s)),
          fd(socket.native_handle()),
          ctx(std::move(context)),
          slot(std::move(held)),
          activity(std::move(moves)),
          watchdog(socket.get_executor()),
          pinger(socket.get_executor()) {}

    tcp::socket socket;
    const int fd;  // for the fan-out's writes, which do not touch `socket`
    WebContext ctx;
    ConnectionSlots::SlotPtr slot;  // this socket's place among the server's connections
    // Noted when the socket takes bytes after it was full, and at every
    // ping answered: what shows the browser reading.
    std::shared_ptr<ClientActivity> activity;
    std::shared_ptr<HubSubscription> subscription;

    std::mutex send_mutex;
    // Guarded by send_mutex: the fan-out owns the socket's sending side.
    bool direct = false;
    // Guarded by send_mutex: the pong the reader asks for. Only the latest
    // ping is answered (RFC 6455 allows it), so a client that pings and
    // never reads costs one frame here, not one per ping.
    std::string pong;
    // Guarded by send_mutex: the stream's own ping, waiting to be sent.
    std::string ping;
    // Guarded by send_mutex: the close frame that ends the stream (the answer
    // to the browser's close, or the failure of a broken or oversized
    // message); the writer sends it after what it is writing and ends.
    std::string closing;
    // The frames being written, by whichever side owns the socket.
    FrameBatch batch;
    std::vector<asio::const_buffer> buffers;  // the fan-out's, kept for their room
    std::vector<iovec> pieces;

    // The writer while it has nothing to send: resumed once, on the strand,
    // by whatever brings it work (texts, a pong, the end), so a wake-up
    // costs one hand-off instead of a timer's cancel and completion.
    std::unique_ptr<ParkedWriter> parked;
    // One timer watches every write the socket cannot take at once; it is
    // armed when such a write begins and not before, and re-armed only when
    // it fires, never set and cancelled per write. The deadline is on
    // progress: `waiting_since` moves on with each byte the socket takes,
    // so a browser on a slow link that goes on reading is never cut off,
    // however long its snapshot takes.
    asio::steady_timer watchdog;
    bool watching = false;
    std::optional<Clock::time_point> waiting_since;
    bool ended = false;

    // Every ping_interval the stream sends a ping; a browser that has not
    // answered the last one by then has not read what was sent before it
    // and is closed, however much its system's buffers still take. The
    // first ping follows the snapshot. On the strand.
    asio::steady_timer pinger;
    std::optional<std::string> awaiting_pong;
    // Until the snapshot is written whole: the stream counts among those
    // opening (connection_slots.h).
    bool opening = true;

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

    // From any thread: resumes the writer on its strand. Posted even when
    // the writer runs now, since it parks before the strand runs this.
    void wake_from_outside() {
        asio::post(socket.get_executor(), [weak = weak_from_this()] {
            if (auto s = weak.lock()) s->wake(false);
        });
    }

    // Under send_mutex, by the fan-out: the writer takes the socket back,
    // with what is left of the batch.
    void hand_back() {
        direct = false;
        subscription->hold(batch.unsent_bytes());
        wake_from_outside();
    }

    void send_waiting() override;
    void watch();
    // Sends what the non-blocking socket takes of the batch at once: that
    // part leaves without a completion to wait for. True when it took any.
    bool send_now(boost::system::error_code& ec);

    // On the strand: a new ping goes out; the browser is silent until it
    // answers.
    void send_ping(bool from_coroutine) {
        awaiting_pong = ping_payload();
        slot->owner().stream_silent(*slot);
        {
            std::lock_guard lock(send_mutex);
            ping.clear();
            append_ws_frame(ping, 0x9, *awaiting_pong);
            direct = false;
        }
        wake(from_coroutine);
    }

    void keep_pinging() {
        pinger.expires_after(ctx.timings.ping_interval);
        pinger.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            auto s = weak.lock();
            if (!s || ec || s->ended) return;
            if (s->awaiting_pong) {
                // A writer still waiting for the socket has not got the
                // browser past what it sent before the ping; the write's own
                // deadline decides, which holds only while the socket takes
                // bytes, so a browser reading a long snapshot slowly stays.
                if (s->waiting_since) return s->keep_pinging();
                // Deliberate: a browser that has fallen this far behind is
                // closed, not told: it is not reading.
                return s->end(Ending::Reset);
            }
            s->send_ping(false);
            s->keep_pinging();
        });
    }

    // On the strand, by the reader.
    void pong_arrived(const std::string& payload) {
        // An answer to an older ping, or one sent unasked, proves nothing.
        if (!awaiting_pong || payload != *awaiting_pong) return;
        awaiting_pong.reset();
        activity->moved();
        slot->owner().stream_answered(*slot);
    }

    // How a stream ends: closed, or reset when its browser is not reading
    // (no answer to a ping, over its share of the budget, a write that
    // missed its deadline, given way to a new stream). A reset drops at once
    // what the system still holds for it; a close would leave that queued,
    // behind a window that never opens, for minutes.
    enum class Ending { Close, Reset };

    void end(Ending how = Ending::Close) {
        if (ended) return;
        ended = true;
        {
            // Waits for a write of the fan-out in progress; afterwards the
            // descriptor is never written by it again, so closing it is safe.
            std::lock_guard lock(send_mutex);
            direct = false;
        }
        ctx.hub->unsubscribe(subscription);
        wake(true);
        watchdog.cancel();
        pinger.cancel();
        boost::system::error_code ignored;
        if (how == Ending::Reset) socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
    }
};

// Adds the subscription's waiting items to the batch, up to its limits.
// Answers false when the subscription has ended. `arm`: ask for the waker
// when nothing is waiting.
bool gather(HubSubscription& subscription, FrameBatch& batch, bool arm) {
    using Kind = HubSubscription::Item::Kind;
    while (batch.bytes() < batch_bytes && batch.buffers() < batch_buffers) {
        auto item = subscription.try_next(arm && batch.empty());
        if (!item) break;
        if (item->kind == Kind::Closed) return false;
        if (item->kind == Kind::Text)
            batch.add_text(std::move(item->text));
        else
            batch.add_text(fell_behind_notice(item->missed));
    }
    return true;
}

void ClientSession::send_waiting() {
    std::lock_guard lock(send_mutex);
    if (!direct) return;
    for (;;) {
        if (!gather(*subscription, batch, true)) return hand_back();  // the writer sends the rest and ends
        if (batch.empty()) return;  // armed: the next text brings the fan-out back
        while (!batch.all_sent()) {
            batch.unsent(buffers);
            pieces.resize(std::min<std::size_t>(buffers.size(), IOV_MAX));
            for (std::size_t i = 0; i < pieces.size(); ++i)
                pieces[i] = iovec{const_cast<void*>(buffers[i].data()), buffers[i].size()};
            msghdr message{};
            message.msg_iov = pieces.data();
            message.msg_iovlen = pieces.size();
            const auto sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR) continue;
            // A full socket or a failure: the writer waits for the rest
            // under its deadline, or meets the failure and ends the session.
            if (sent <= 0) return hand_back();
            batch.mark_sent(static_cast<std::size_t>(sent));
        }
        batch.clear();
    }
}

void ClientSession::watch() {
    if (watching || ended || !waiting_since) return;
    watching = true;
    watchdog.expires_at(*waiting_since + ctx.timings.stream_stall);
    watchdog.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto s = weak.lock();
        if (!s) return;
        s->watching = false;
        if (ec || s->ended || !s->waiting_since) return;
        if (Clock::now() - *s->waiting_since >= s->ctx.timings.stream_stall)
            s->end(ClientSession::Ending::Reset);
        else
            s->watch();  // bytes were taken since, or a later write waits: watch from then
    });
}

bool ClientSession::send_now(boost::system::error_code& ec) {
    bool took = false;
    while (!batch.all_sent()) {
        const std::size_t sent = socket.write_some(batch.unsent(), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            ec = {};
            break;
        }
        if (ec) break;
        batch.mark_sent(sent);
        took = true;
    }
    return took;
}

// Parks the writer until ClientSession::wake.
template <typename Token>
auto park(ClientSession& s, Token&& token) {
    return asio::async_initiate<Token, void()>(
        [&s](auto handler) { s.parked = std::make_unique<ParkedHandler<decltype(handler)>>(std::move(handler)); },
        token);
}

// The rest of the batch the socket could not take at once, sent as it takes
// it, under the watchdog. False when the socket failed. Only bytes taken
// after the socket was full show the browser reading: a socket with room
// takes them whether it reads or not.
asio::awaitable<bool> send_rest(std::shared_ptr<ClientSession> s) {
    s->waiting_since = ClientSession::Clock::now();
    s->watch();
    boost::system::error_code ec;
    while (!ec && !s->batch.all_sent()) {
        std::tie(ec) = co_await s->socket.async_wait(tcp::socket::wait_write, use_tuple);
        if (ec || !s->send_now(ec)) continue;
        s->waiting_since = ClientSession::Clock::now();
        s->activity->moved(*s->waiting_since);
        s->subscription->hold(s->batch.unsent_bytes());
    }
    s->waiting_since.reset();
    co_return !ec;
}

asio::awaitable<void> writer(std::shared_ptr<ClientSession> s) {
    // Nothing is sent for the session before its snapshot; its first ping
    // follows it.
    s->batch.add_text(snapshot_message_pieces(s->ctx));
    s->send_ping(true);
    s->keep_pinging();
    asio::steady_timer pace(s->socket.get_executor());
    auto last_write = ClientSession::Clock::time_point();
    while (!s->ended) {
        // A busy stream gathers what arrives within a short window after its
        // last write into one write, so a burst costs a few wake-ups and
        // writes instead of one per event; a stream with nothing waiting
        // sets no timer.
        if (s->batch.empty() && ClientSession::Clock::now() - last_write < write_gather &&
            s->subscription->has_waiting()) {
            pace.expires_at(last_write + write_gather);
            co_await pace.async_wait(use_tuple);
            if (s->ended) break;
        }
        bool open = true;
        bool handed_over = false;
        {
            std::lock_guard lock(s->send_mutex);
            if (!s->pong.empty()) s->batch.add_frame(std::exchange(s->pong, {}));
            if (!s->ping.empty()) s->batch.add_frame(std::exchange(s->ping, {}));
            if (!s->closing.empty()) {
                s->batch.add_frame(std::exchange(s->closing, {}));
                open = false;
            } else {
                open = gather(*s->subscription, s->batch, true);
            }
            s->subscription->hold(s->batch.unsent_bytes());
            // All sent and nothing waiting: the fan-out sends from here on
            // (the batch is then its own); the subscription is armed, so the
            // next text brings it.
            // A wake-up that finds the fan-out in charge (one posted before
            // the last hand-over) takes the socket back the same way.
            handed_over = open && s->batch.empty();
            s->direct = handed_over;
        }
        if (handed_over) {
            co_await park(*s, asio::use_awaitable);
            continue;
        }
        if (s->batch.empty()) break;  // the subscription ended with nothing left to send
        boost::system::error_code ec;
        s->send_now(ec);
        if (ec) break;
        if (!s->batch.all_sent() && !co_await send_rest(s)) break;
        s->batch.clear();
        s->subscription->hold(0);
        if (std::exchange(s->opening, false)) s->slot->owner().stream_opened(*s->slot);
        last_write = ClientSession::Clock::now();
        if (!open) break;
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
    bool closing = false;
    while (!s->ended) {
        auto [ec, n] = co_await s->socket.async_read_some(asio::buffer(buffer), use_tuple);
        if (ec) break;
        std::string_view data(buffer.data(), n);
        bool stop = false;
        while (!data.empty() && !stop) {
            const auto outcome = frames.feed(data);
            switch (outcome) {
                case WsFrameReader::Outcome::NeedMore: break;
                case WsFrameReader::Outcome::Ping: {
                    std::lock_guard lock(s->send_mutex);
                    s->pong.clear();
                    append_ws_frame(s->pong, 0xA, frames.control_payload());
                    // The writer sends it; the fan-out gives the socket back.
                    s->direct = false;
                    s->wake(true);
                    break;
                }
                case WsFrameReader::Outcome::Pong: s->pong_arrived(frames.control_payload()); break;
                case WsFrameReader::Outcome::Close:
                case WsFrameReader::Outcome::ProtocolError:
                case WsFrameReader::Outcome::InvalidText:
                case WsFrameReader::Outcome::TooBig: {
                    // The browser's close is answered with its code, and a
                    // broken message fails the stream with the reason's code,
                    // as RFC 6455 says: the close frame goes out after what
                    // is being written, then the writer closes the socket
                    // (under its deadline).
                    std::lock_guard lock(s->send_mutex);
                    s->closing = outcome == WsFrameReader::Outcome::Close ? ws_close_reply(frames.control_payload())
                                                                         : std::string();
                    if (s->closing.empty()) append_ws_close(s->closing, ws_close_code(outcome));
                    s->direct = false;
                    s->wake(true);
                    stop = closing = true;
                    break;
                }
            }
        }
        if (stop) break;
    }
    if (!closing) s->end();
}

asio::awaitable<void> web_client_session(websocket::stream<beast::tcp_stream> ws, HttpRequest request, WebContext ctx,
                                         ConnectionSlots::SlotPtr slot, std::shared_ptr<StreamStop> stop,
                                         std::shared_ptr<ClientActivity> activity) {
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) { set_guard_headers(res); }));
    auto [ec] = co_await ws.async_accept(request, use_tuple);
    if (ec) co_return;
    auto session = std::make_shared<ClientSession>(ws.next_layer().release_socket(), std::move(ctx), std::move(slot),
                                                   std::move(activity));
    // Told to give way already: the socket closes with the session.
    if (!stop->attach([weak = std::weak_ptr<ClientSession>(session)] {
            if (auto s = weak.lock()) s->end(ClientSession::Ending::Reset);
        }))
        co_return;
    // A browser that vanished without closing is noticed by the system.
    session->socket.set_option(asio::socket_base::keep_alive(true), ec);
    session->socket.set_option(asio::ip::tcp::no_delay(true), ec);
    // The writer tries each batch at once and waits only for what is left.
    boost::system::error_code mode_ec;
    session->socket.non_blocking(true, mode_ec);
    if (mode_ec) co_return;
    // Subscribe before the snapshot copies the replay buffer, so that no
    // event falls between the snapshot and the stream.
    std::weak_ptr<FanoutTarget> target = session;
    // Made to give way while it takes nothing and clients hold more than
    // the budget: ended on its strand at once, whatever it is writing.
    auto drop = [executor = session->socket.get_executor(), weak = std::weak_ptr<ClientSession>(session)] {
        asio::post(executor, [weak] {
            if (auto s = weak.lock()) s->end(ClientSession::Ending::Reset);
        });
    };
    session->subscription = session->ctx.hub->subscribe([fanout = session->ctx.fanout, target] { fanout->mark(target); },
                                                        std::move(drop), session->activity);
    asio::co_spawn(session->socket.get_executor(), reader(session), asio::detached);
    co_await writer(session);
}

bool lists_token(std::string_view header, std::string_view token) {
    for (const auto& item : http::token_list(header))
        if (beast::iequals(item, token)) return true;
    return false;
}

}  // namespace

std::function<void()> StreamStop::trigger() {
    return [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        asio::post(self->strand_, [self] {
            self->stopped_ = true;
            if (self->end_session_) self->end_session_();
        });
    };
}

bool StreamStop::attach(std::function<void()> end_session) {
    end_session_ = std::move(end_session);
    return !stopped_;
}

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

void start_web_client_session(beast::tcp_stream stream, HttpRequest request, WebContext ctx,
                              ConnectionSlots::SlotPtr slot, std::shared_ptr<StreamStop> stop,
                              std::shared_ptr<ClientActivity> activity) {
    auto executor = stream.get_executor();
    asio::co_spawn(executor,
                   web_client_session(websocket::stream<beast::tcp_stream>(std::move(stream)), std::move(request),
                                      std::move(ctx), std::move(slot), std::move(stop), std::move(activity)),
                   asio::detached);
}

}  // namespace vyr
