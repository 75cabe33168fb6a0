// The listener and one coroutine per HTTP connection. Requests on a
// connection are served one after another; connections run in parallel on
// the runtime's threads, each on its own strand (none where one thread runs
// the runtime, which keeps them apart by itself). Disk work (log files, the
// log index) runs on the runtime's blocking pool.
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <tuple>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include "station/blocking.h"
#include "station/serial_executor.h"
#include "files/daily_log.h"
#include "web/body_budget.h"
#include "web/client_activity.h"
#include "web/client_budget.h"
#include "web/connection_slots.h"
#include "web/dispatch.h"
#include "web/guard_headers.h"
#include "web/host_guard.h"
#include "web/invoke.h"
#include "web/log_pages.h"
#include "web/json_text.h"
#include "web/routes.h"
#include "web/server.h"
#include "web/serving_stop.h"
#include "web/snapshot.h"
#include "web/static_files.h"
#include "web/station_urls.h"
#include "web/ws_fanout.h"
#include "web/ws_session.h"

namespace vyr {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A request's header must have come this long after the connection began
// waiting for it; a stalled client only ever holds its own connection's task.
constexpr auto io_timeout = std::chrono::seconds(60);

// The most the system holds of an answer that its client has not taken
// (TCP_NOTSENT_LOWAT); the socket wakes its writer again once half of it is
// gone. So a client that never reads pins little in the system, and one on
// a slow link is seen to take bytes every few dozen kilobytes.
constexpr int unsent_low_water = 64 * 1024;

// Request bodies being read at once, across all connections: room for a
// few bodies at the limit, far more than the page ever sends at once.
constexpr std::size_t body_budget_bytes = 4 * invoke_body_limit;

// What a connection costs while it lives, beyond what it reads and writes:
// its task, parser, stream and timers (6 to 7 KB measured). Counted so that
// the budget sees a crowd of connections come and go.
constexpr std::size_t connection_bytes = 8 * 1024;

// A body is read on the connection's own allowance, like its header, when
// it is at most this long, and from the shared budget only when larger: the
// page's everyday commands (a load_settings is a few hundred bytes) then
// never wait behind big bodies, however many are being sent.
constexpr std::size_t small_body_bytes = 16 * 1024;

// A body must have arrived this long after its header: ample for 2 MiB on
// a LAN, and the longest a slow sender holds its share of the budget.
constexpr auto body_deadline = std::chrono::seconds(5);

// What the server's connections share beyond the station: the names a Host
// may give, the addresses the client is reached at, the connection slots,
// the budget of bodies being read and the stop.
struct ServerLimits {
    std::shared_ptr<StationNames> names;
    std::shared_ptr<StationUrls> urls;  // set once the listener is bound
    std::shared_ptr<ConnectionSlots> slots;
    std::shared_ptr<BodyBudget> bodies;
    std::shared_ptr<ServingStop> stop;
};

WebResponse busy_response(std::string_view what) {
    return text_response(503, "The station is busy: " + std::string(what) + "; try again in a moment.");
}

// Refused when the budget of what clients hold has no room left, not even
// once the clients that take nothing have given way.
WebResponse no_room_response() { return busy_response("its clients hold all the memory it gives them"); }

// The connection's stream, for those that end it from outside, on the
// connection's strand: the slots making room while it waits for a request,
// the budget making room whatever it does, the stop unless it answers.
struct LiveStream {
    beast::tcp_stream* stream = nullptr;  // while the connection's coroutine has it
    bool waiting = false;                 // for a request
    std::optional<ServingStop::Answer> answering{};  // a request taken, until its answer is written
};

// What one HTTP connection holds for its client, in the budget, and when
// the client last moved a byte.
struct HttpClient {
    std::shared_ptr<ClientActivity> activity;
    ClientBudget::HolderPtr holder;
};

// Ends a connection at once: what the system still holds for a client that
// is not reading is dropped with it, instead of lingering behind a closed
// window.
void reset(beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    stream.close();
}

// Ends a connection at the stop: its client sees the end at once, and every
// read or write of the connection's task ends with it, wherever it waits.
void end_at_stop(beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.cancel();
}

// While an answer is being written, closing the connection (its client took
// nothing until the deadline) resets it, as `reset` does. Once the answer
// is written a close is the usual one again, so that the answer's last
// bytes still reach the client.
class ResetWhileWriting {
public:
    explicit ResetWhileWriting(beast::tcp_stream& stream) : stream_(stream) { linger(true); }
    ~ResetWhileWriting() { linger(false); }
    ResetWhileWriting(const ResetWhileWriting&) = delete;
    ResetWhileWriting& operator=(const ResetWhileWriting&) = delete;

private:
    void linger(bool reset) {
        beast::error_code ignored;
        if (stream_.socket().is_open()) stream_.socket().set_option(asio::socket_base::linger(reset, 0), ignored);
    }
    beast::tcp_stream& stream_;
};

std::size_t parts_size(const std::vector<std::shared_ptr<const std::string>>& parts) {
    std::size_t size = 0;
    for (const auto& part : parts) size += part->size();
    return size;
}

// The body is sent from where it lies, the answer's own text, the embedded
// file or the shared texts: a board listing is megabytes, and a copy of it
// was most of the memory its answer first touched.
http::response<http::span_body<const char>> to_http(const WebResponse& answer, unsigned version, bool keep_alive) {
    http::response<http::span_body<const char>> res{static_cast<http::status>(answer.status), version};
    if (!answer.content_type.empty()) res.set("content-type", answer.content_type);
    for (const auto& [name, value] : answer.headers) res.set(name, value);
    set_guard_headers(res);
    const std::string_view body = answer.fixed_body.empty() ? std::string_view(answer.body) : answer.fixed_body;
    res.body() = {body.data(), body.size()};
    res.keep_alive(keep_alive);
    res.prepare_payload();
    // The parts follow the header as they are (write_answer).
    if (answer.parts) res.content_length(parts_size(*answer.parts));
    return res;
}

asio::awaitable<WebResponse> handle(const WebContext& ctx, const RouteMatch& match, HttpRequest& request) {
    switch (match.route) {
        case WebRoute::Invoke: {
            auto read = read_invoke_body(request.body());
            if (auto* answer = std::get_if<WebResponse>(&read)) co_return std::move(*answer);
            const auto& call = std::get<InvokeCall>(read);
            // The answer is written as text, and its value freed, on the
            // blocking pool: a board listing runs to megabytes.
            CommandResult result = co_await web_dispatch(ctx, call.cmd, call.args);
            co_return co_await run_blocking([&result] { return invoke_reply(std::move(result)); });
        }
        case WebRoute::State: {
            // Made on the disk pool: the replay's rows nobody has read yet
            // are made and written here, which a busy channel must not wait
            // for. The events go out as the replay's own texts, so a client
            // that takes its answer slowly, or never, pins no copy of them.
            WebResponse state = json_response({});
            state.parts = co_await run_blocking([&ctx] { return state_snapshot_pieces(ctx); });
            co_return state;
        }
        case WebRoute::LogsIndex: co_return co_await run_blocking([] { return logs_index(); });
        case WebRoute::LogFile: break;  // streamed by the caller
        case WebRoute::Static: {
            const std::string_view target(request.target());
            co_return static_client_file(target.substr(0, target.find('?')));
        }
        case WebRoute::WebSocket: break;  // upgraded by the caller
    }
    co_return text_response(404, "Not found");
}

// Writes what the serializer holds (a whole answer, or the piece of a body it
// was given: then it ends with need_buffer) as the client takes it. The
// deadline is on progress: a client on a slow link that goes on reading gets
// an answer of any size; one that takes nothing for the deadline is dropped.
template <class Serializer>
asio::awaitable<beast::error_code> write_as_taken(beast::tcp_stream& stream, Serializer& serializer,
                                                  const WebContext& ctx, HttpClient& client) {
    for (;;) {
        stream.expires_after(ctx.timings.answer_stall);
        auto [ec, n] = co_await http::async_write_some(stream, serializer, use_tuple);
        if (n > 0) client.activity->moved();
        if (ec || serializer.is_done()) co_return ec;
    }
}

// The same for shared texts sent one after another, which the client holds
// in the budget (as shared bytes) until it has taken them.
asio::awaitable<beast::error_code> write_parts_as_taken(beast::tcp_stream& stream,
                                                        const std::vector<std::shared_ptr<const std::string>>& parts,
                                                        const WebContext& ctx, HttpClient& client) {
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(parts.size());
    for (const auto& part : parts) buffers.emplace_back(part->data(), part->size());
    beast::buffers_suffix<std::vector<asio::const_buffer>> rest(buffers);
    std::size_t left = parts_size(parts);
    beast::error_code ec;
    while (left > 0 && !ec) {
        client.holder->hold_shared(left);
        stream.expires_after(ctx.timings.answer_stall);
        std::size_t n = 0;
        std::tie(ec, n) = co_await stream.async_write_some(rest, use_tuple);
        rest.consume(n);
        left -= n;
        if (n > 0) client.activity->moved();
    }
    client.holder->hold_shared(0);
    co_return ec;
}

// An answer is kept whatever the budget says (a command has already run);
// clients that take nothing make what room they can for it.
asio::awaitable<bool> write_answer(beast::tcp_stream& stream, const WebResponse& answer, unsigned version,
                                   bool keep_alive, const WebContext& ctx, HttpClient& client, std::size_t held) {
    client.holder->reserve_anyway(held + answer.body.size());
    const ResetWhileWriting resets(stream);
    // `answer` outlives the write: the caller awaits it.
    auto res = to_http(answer, version, keep_alive);
    http::response_serializer<http::span_body<const char>> serializer{res};
    if (!answer.parts) co_return !co_await write_as_taken(stream, serializer, ctx, client);
    stream.expires_after(ctx.timings.answer_stall);
    if (auto [ec, n] = co_await http::async_write_header(stream, serializer, use_tuple); ec) co_return false;
    co_return !co_await write_parts_as_taken(stream, *answer.parts, ctx, client);
}

// The piece of a log file read and sent at a time: all the memory a log
// download takes, however large the file.
constexpr std::size_t log_piece_size = 64 * 1024;

// Serves a log file piece by piece: each read on the blocking pool, each
// written as the client takes it. A file that fails or shrinks after its
// header went out ends the connection short of its declared length, which
// the client sees as a broken download. False when the connection is done.
asio::awaitable<bool> serve_log_file(beast::tcp_stream& stream, const std::string& name, unsigned version,
                                     bool keep_alive, const WebContext& ctx, HttpClient& client, std::size_t held) {
    auto opened = co_await run_blocking([&name] { return open_log_file(name); });
    if (auto* refusal = std::get_if<WebResponse>(&opened))
        co_return co_await write_answer(stream, *refusal, version, keep_alive, ctx, client, held);
    auto& file = std::get<LogFileReader>(opened);
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), log_piece_size)));
    client.holder->reserve_anyway(held + piece.size());
    std::uint64_t left = file.size();
    // The first piece is read before anything is sent, so a file that
    // cannot be read still gets its 404.
    ssize_t got = 0;
    if (left > 0) got = co_await run_blocking([&file, &piece] { return file.read(piece.data(), piece.size()); });
    if (got < 0)
        co_return co_await write_answer(stream, LogFileReader::read_refusal(static_cast<int>(-got)), version,
                                        keep_alive, ctx, client, held);

    const WebResponse head = LogFileReader::head();
    http::response<http::buffer_body> res{static_cast<http::status>(head.status), version};
    res.set(http::field::content_type, head.content_type);
    for (const auto& [field, value] : head.headers) res.set(field, value);
    set_guard_headers(res);
    res.keep_alive(keep_alive);
    res.content_length(file.size());
    res.body().data = nullptr;
    res.body().more = true;
    http::response_serializer<http::buffer_body> serializer{res};
    const ResetWhileWriting resets(stream);
    stream.expires_after(ctx.timings.answer_stall);
    if (auto [ec, n] = co_await http::async_write_header(stream, serializer, use_tuple); ec) co_return false;
    for (;;) {
        const auto taken = std::min<std::uint64_t>(static_cast<std::uint64_t>(got), left);
        left -= taken;
        res.body().data = taken > 0 ? piece.data() : nullptr;
        res.body().size = static_cast<std::size_t>(taken);
        res.body().more = left > 0;
        const auto ec = co_await write_as_taken(stream, serializer, ctx, client);
        if (ec && ec != http::error::need_buffer) co_return false;
        if (left == 0) co_return serializer.is_done();
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        got = co_await run_blocking([&file, &piece, room] { return file.read(piece.data(), room); });
        if (got <= 0) co_return false;  // the file failed or shrank
    }
}

// After refusing a body: stop sending, then read and drop what the client
// is still sending for a short while, so that closing does not reset the
// connection before the client has read the refusal. The sink is small:
// many refused clients may be draining at once.
asio::awaitable<void> discard_rest(beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    std::vector<char> sink(4 * 1024);
    std::size_t total = 0;
    stream.expires_after(std::chrono::seconds(2));
    while (total < 4 * invoke_body_limit) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
        if (ec) break;
        total += n;
    }
}

// The answer a request gets from its header alone, before any byte of its
// body is read or budgeted: the routing layer's own (405, a log name that is
// not text), a Host or Origin that is not the station's, a broken
// WebSocket handshake.
std::optional<WebResponse> header_refusal(const RouteMatch& match, const HttpRequest& head,
                                          const ServerLimits& limits) {
    if (match.answer) return match.answer;
    const std::string_view host(head[http::field::host]);
    if (auto refusal = host_refusal(match.route, head.count(http::field::host), head.count(http::field::origin), host,
                                    *limits.names, *limits.urls))
        return refusal;
    const auto origin = head.find(http::field::origin);
    if (auto refusal = foreign_origin_refusal(
            match.route, origin == head.end() ? std::string_view() : std::string_view(origin->value()),
            origin != head.end(), host))
        return refusal;
    if (match.route == WebRoute::WebSocket) return websocket_handshake_refusal(head);
    return std::nullopt;
}

using RequestParser = http::request_parser<http::string_body>;

// A request refused before its body is read: answered, what the client is
// still sending drained, and the connection closed.
asio::awaitable<void> refuse(beast::tcp_stream& stream, const WebResponse& refusal, unsigned version,
                             const WebContext& ctx, HttpClient& client, std::size_t held) {
    co_await write_answer(stream, refusal, version, false, ctx, client, held);
    co_await discard_rest(stream);
}

// What a parsed header holds beyond the bytes read: the library keeps the
// start line and each field in an allocation of its own, a field with its
// links in two lists.
std::size_t header_bytes(const http::request_header<>& head) {
    constexpr std::size_t per_field = sizeof(http::fields::value_type) + 32;
    std::size_t bytes = head.method_string().size() + head.target().size();
    for (const auto& field : head) bytes += per_field + field.name_string().size() + field.value().size();
    return bytes;
}

// Reads a request's header, counting what the connection holds for it in
// the budget as it grows: the bytes read while they come, then the parsed
// fields. The library's own read would take the whole header before the
// budget saw a byte of it. True in the pair's second place: refused, the
// budget had no room.
asio::awaitable<std::pair<beast::error_code, bool>> read_header_counted(beast::tcp_stream& stream,
                                                                         beast::flat_buffer& buffer,
                                                                         RequestParser& parser, HttpClient& client) {
    beast::error_code ec;
    while (!parser.is_header_done()) {
        if (buffer.size() > 0) {
            buffer.consume(parser.put(buffer.data(), ec));
            if (ec != http::error::need_more) {
                if (ec) co_return std::pair{ec, false};
                continue;
            }
        }
        std::size_t n = 0;
        std::tie(ec, n) = co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, 65536)), use_tuple);
        buffer.commit(n);
        if (n > 0) client.activity->moved();
        if (ec == asio::error::eof) {
            if (!parser.got_some()) co_return std::pair{beast::error_code(http::error::end_of_stream), false};
            ec = {};
            parser.put_eof(ec);
            co_return std::pair{ec, false};
        }
        if (ec) co_return std::pair{ec, false};
        if (!client.holder->reserve(connection_bytes + buffer.capacity())) co_return std::pair{ec, true};
    }
    if (!client.holder->reserve(connection_bytes + buffer.capacity() + header_bytes(parser.get())))
        co_return std::pair{ec, true};
    co_return std::pair{ec, false};
}

// Reads the rest of the request, which must be in by the body deadline; a
// sender still sending then is cut off (true in the pair's second place).
// The stream's own timeout would close the socket, leaving no way to tell
// the sender why, so the deadline cancels the read instead.
asio::awaitable<std::pair<beast::error_code, bool>> read_body_in_time(beast::tcp_stream& stream,
                                                                       beast::flat_buffer& buffer,
                                                                       RequestParser& parser, HttpClient& client) {
    // Both the timer's handler and this coroutine run on the connection's
    // strand; once the read is over the handler touches nothing.
    struct Watch {
        bool armed = true;
        bool fired = false;
    };
    auto watch = std::make_shared<Watch>();
    asio::steady_timer timer(stream.get_executor(), body_deadline);
    timer.async_wait([watch, &stream](const beast::error_code& ec) {
        if (ec || !watch->armed) return;
        watch->fired = true;
        beast::error_code ignored;
        stream.socket().cancel(ignored);
    });
    beast::error_code ec;
    while (!ec && !parser.is_done()) {
        std::size_t n = 0;
        std::tie(ec, n) = co_await http::async_read_some(stream, buffer, parser, use_tuple);
        if (n > 0) client.activity->moved();
    }
    watch->armed = false;
    timer.cancel();
    co_return std::pair{ec, watch->fired};
}

asio::awaitable<void> http_session(tcp::socket socket, WebContext ctx, ServerLimits limits,
                                   ConnectionSlots::SlotPtr slot) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    const auto executor = stream.get_executor();
    auto live = std::make_shared<LiveStream>(LiveStream{&stream});
    const std::weak_ptr<LiveStream> weak_live = live;
    auto evict = [executor, weak_live] {
        asio::post(executor, [weak_live] {
            if (auto l = weak_live.lock(); l && l->stream && l->waiting) l->stream->cancel();
        });
    };
    HttpClient client{std::make_shared<ClientActivity>(), nullptr};
    client.holder = ctx.hub->budget().holder(
        [executor, weak_live] {
            asio::post(executor, [weak_live] {
                if (auto l = weak_live.lock(); l && l->stream) reset(*l->stream);
            });
        },
        client.activity);
    client.holder->reserve_anyway(connection_bytes);
    // At the stop a connection that is not answering takes nothing more: a
    // request not yet read whole has not been acted on, and an answer to it
    // could only be delivered after reading the rest of it, at the
    // client's pace; so it is closed, which the client sees at once.
    const auto listing = limits.stop->list([executor, weak_live] {
        asio::post(executor, [weak_live] {
            if (auto l = weak_live.lock(); l && l->stream && !l->answering) end_at_stop(*l->stream);
        });
    });
    while (!limits.stop->stopping()) {
        RequestParser parser;
        parser.header_limit(64 * 1024);
        // Deliberate: the limit is checked against Content-Length before the
        // body is read, so an oversized body is refused without buffering it.
        parser.body_limit(invoke_body_limit);
        stream.expires_after(io_timeout);
        live->waiting = true;
        limits.slots->wait_for_request(*slot, evict);
        auto [ec, no_room] = co_await read_header_counted(stream, buffer, parser, client);
        live->waiting = false;
        // Told to close while the request came in: it is answered, then the
        // connection closes.
        const bool last_request = !limits.slots->request_arrived(*slot);
        if (limits.stop->stopping()) break;  // came in after the stop began: not taken
        // What the request holds while it is served: its bytes read, its
        // fields, and its body once granted.
        std::size_t held =
            connection_bytes + buffer.capacity() + (parser.is_header_done() ? header_bytes(parser.get()) : 0);
        std::optional<WebResponse> refusal;
        if (no_room)
            refusal = no_room_response();
        else if (ec == http::error::body_limit)
            refusal = text_response(413, "Failed to buffer the request body: length limit exceeded");
        else if (ec)
            break;
        // Decided on the header alone: a request that is refused costs no
        // byte of its body and no share of the budget, so slow bodies sent
        // under a foreign Host hold nothing back.
        const auto match =
            match_route(std::string_view(parser.get().method_string()), std::string_view(parser.get().target()));
        std::optional<WebResponse> answer;
        if (!refusal) answer = header_refusal(match, parser.get(), limits);
        if (answer && !parser.is_done()) refusal = std::move(answer);
        // A larger body is read only within the bodies' share; a chunked one
        // may run to the limit. Every body counts in the budget.
        std::unique_ptr<BodyBudget::Grant> body_grant;
        if (!refusal && !parser.is_done()) {
            const auto declared = parser.content_length();
            const std::size_t size = declared ? static_cast<std::size_t>(*declared) : invoke_body_limit;
            if (size > small_body_bytes && !(body_grant = limits.bodies->take(size)))
                refusal = busy_response("too many requests are sending their bodies at once");
            else if (!client.holder->reserve(held + size))
                refusal = no_room_response();
            else
                held += size;
        }
        if (refusal) {
            co_await refuse(stream, *refusal, parser.get().version(), ctx, client, held);
            co_return;
        }
        // A client that asks first (curl does above 1 MiB) waits for this
        // before it sends the body; without it, it waits out its own delay.
        if (!parser.is_done() && parser.get().version() >= 11 &&
            beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> go_on{http::status::continue_, 11};
            std::tie(ec, std::ignore) = co_await http::async_write(stream, go_on, use_tuple);
        }
        bool late = false;
        if (!ec && !parser.is_done()) std::tie(ec, late) = co_await read_body_in_time(stream, buffer, parser, client);
        if (ec == http::error::body_limit || late) {
            body_grant.reset();
            const auto refusal = late ? text_response(400, "Failed to buffer the request body: it did not arrive within " +
                                                               std::to_string(body_deadline.count()) + " seconds")
                                      : text_response(413, "Failed to buffer the request body: length limit exceeded");
            co_await refuse(stream, refusal, parser.get().version(), ctx, client, held);
            co_return;
        }
        if (ec) {
            if (ec != beast::error::timeout && ec != http::error::end_of_stream && !limits.stop->stopping())
                co_await write_answer(stream, text_response(400, "Failed to buffer the request body: " + ec.message()),
                                      parser.get().version(), false, ctx, client, held);
            break;
        }
        HttpRequest request = parser.release();
        bool refused_stream = false;
        if (!answer && match.route == WebRoute::WebSocket) {
            auto stop = std::make_shared<StreamStop>(executor);
            if (limits.slots->become_websocket(*slot, stop->trigger(), client.activity)) {
                stream.expires_never();
                live->stream = nullptr;
                start_web_client_session(std::move(stream), std::move(request), ctx, std::move(slot), std::move(stop),
                                         client.activity);
                co_return;
            }
            // Closed once told: a page retries with a new connection anyway.
            answer = busy_response("it has as many event streams open as it serves");
            refused_stream = true;
        }
        const bool keep_alive = request.keep_alive() && !last_request && !refused_stream;
        if (!answer && match.route == WebRoute::LogFile) {
            if (!co_await serve_log_file(stream, match.log_name, request.version(), keep_alive, ctx, client, held) ||
                !keep_alive)
                break;
        } else {
            live->answering = limits.stop->take();
            if (!live->answering) break;
            if (!answer) {
                stream.expires_never();  // a connect command may take its time
                answer = co_await handle(ctx, match, request);
            }
            // The stop began meanwhile: the answer says the connection closes.
            const bool still_open = keep_alive && !limits.stop->stopping();
            if (!co_await write_answer(stream, *answer, request.version(), still_open, ctx, client, held) ||
                !still_open)
                break;
            live->answering.reset();
        }
        // Between requests the connection holds only itself and what it read
        // ahead.
        if (buffer.size() == 0) buffer.shrink_to_fit();
        client.holder->reserve(connection_bytes + buffer.capacity());
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

bool only_this_connection_failed(const boost::system::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_refused ||
           ec == asio::error::connection_reset;
}

// Out of descriptors or kernel memory: a passing shortage, which the
// listener waits out briefly and then goes on accepting.
bool short_of_resources(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// A connection past the cap: told so, given a moment to read it, closed.
asio::awaitable<void> refuse_connection(tcp::socket socket, std::shared_ptr<ConnectionSlots> slots) {
    struct EndRefusal {
        ConnectionSlots& slots;
        ~EndRefusal() { slots.end_refusal(); }
    } end{*slots};
    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(std::chrono::seconds(2));
    const auto answer = busy_response("it is serving as many connections as it can");
    auto res = to_http(answer, 11, false);
    auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
    if (!ec) co_await discard_rest(stream);
}

// Closes the listener on its strand, and returns once it is closed.
void close_listener(const std::weak_ptr<tcp::acceptor>& listener) {
    const auto acceptor = listener.lock();
    if (!acceptor) return;
    std::promise<void> closed;
    asio::post(acceptor->get_executor(), [&acceptor, &closed] {
        beast::error_code ignored;
        acceptor->close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();
}

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, WebContext ctx, ServerLimits limits) {
    auto& ioc = static_cast<asio::io_context&>(acceptor->get_executor().context());
    // The stop closes the listener, so a connect is refused at once rather
    // than left in the system's queue until the program ends.
    const auto listing =
        limits.stop->list([listener = std::weak_ptr<tcp::acceptor>(acceptor)] { close_listener(listener); });
    while (!limits.stop->stopping()) {
        auto [ec, socket] = co_await acceptor->async_accept(serial_executor(ioc.get_executor()), use_tuple);
        if (!acceptor->is_open()) co_return;  // closed by the stop
        if (!ec) {
            ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_low_water,
                         sizeof unsent_low_water);
            auto executor = socket.get_executor();
            if (auto slot = limits.slots->admit())
                asio::co_spawn(executor, http_session(std::move(socket), ctx, limits, std::move(slot)), asio::detached);
            else if (limits.slots->begin_refusal())
                asio::co_spawn(executor, refuse_connection(std::move(socket), limits.slots), asio::detached);
        } else if (!only_this_connection_failed(ec)) {
            const auto pause_for = short_of_resources(ec) ? std::chrono::milliseconds(50) : std::chrono::seconds(1);
            asio::steady_timer pause(acceptor->get_executor(), pause_for);
            co_await pause.async_wait(use_tuple);
        }
    }
}

// A literal "ip:port" or "[v6]:port" is used as it is; anything else is a
// host name, resolved by the system resolver.
asio::awaitable<std::vector<tcp::endpoint>> endpoints_for(const std::string& address, std::string& error) {
    std::vector<tcp::endpoint> endpoints;
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        error = "invalid socket address";
        co_return endpoints;
    }
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        endpoints.emplace_back(literal, static_cast<unsigned short>(std::stoul(port)));
        co_return endpoints;
    }
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [rec, results] = co_await resolver.async_resolve(host, port, use_tuple);
    if (rec) {
        error = rec.message();
        co_return endpoints;
    }
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) error = "could not resolve to any address";
    co_return endpoints;
}

asio::awaitable<std::optional<std::string>> serve_web(std::string address, WebContext ctx, ServerLimits limits,
                                                      ServeCallbacks& callbacks) {
    std::string error;
    const auto endpoints = co_await endpoints_for(address, error);
    auto executor = co_await asio::this_coro::executor;
    std::optional<tcp::acceptor> bound;
    for (const auto& endpoint : endpoints) {
        tcp::acceptor acceptor(executor);
        boost::system::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(128, ec);
        if (!ec) {
            bound.emplace(std::move(acceptor));
            break;
        }
        error = ec.message();
    }
    if (!bound) co_return "Cannot listen on " + address + ": " + error;
    boost::system::error_code ignored;
    const auto local = bound->local_endpoint(ignored);
    asio::ip::v6_only v6_only(false);
    if (local.address().is_v6()) bound->get_option(v6_only, ignored);
    limits.urls =
        std::make_shared<StationUrls>(ListeningAddress{local.address().to_string(), local.port(), v6_only.value()});

    // The log line goes first so that whoever waits for the printed lines
    // (a supervisor, a test) finds the start fully recorded.
    append_log_line("raw", "=== web client serving on " + address + " ===");
    std::printf("Vyr Packet Desktop web client: http://%s/\n", address.c_str());
    std::printf("  (Ctrl-C stops the server; the desktop app is unaffected.)\n");
    std::fflush(stdout);
    if (callbacks.listening) callbacks.listening(bound->local_endpoint().port());

    co_await accept_loop(std::make_shared<tcp::acceptor>(std::move(*bound)), std::move(ctx), std::move(limits));
    co_return std::nullopt;
}

// Memory freed after a burst of clients goes back to the system: glibc
// keeps what is freed for its own next allocations, and a burst's
// fragments kept hundreds of megabytes in the process long after it. The
// trim runs on the disk pool, one at a time; it goes there through the
// runtime, so that one asked for while the runtime shuts down is dropped.
void give_back_freed_memory(asio::io_context& ioc, ClientBudget& budget) {
    auto queued = std::make_shared<std::atomic<bool>>(false);
    budget.on_given_back([executor = ioc.get_executor(), queued] {
        if (queued->exchange(true)) return;
        asio::post(executor, [executor, queued] {
            post_blocking(executor, [queued] {
                queued->store(false);
                ::malloc_trim(0);
            });
        });
    });
}

}  // namespace

std::shared_ptr<ServingStop> spawn_serve_web(asio::io_context& ioc, std::string address,
                                             std::shared_ptr<AppState> state, WebHubPtr hub, ServeCallbacks callbacks,
                                             WebTimings timings) {
    give_back_freed_memory(ioc, hub->budget());
    WebContext ctx{std::move(state), hub, std::make_shared<WebEventSink>(hub),
                   std::make_shared<WsFanout>(ioc.get_executor()), std::make_shared<SnapshotCache>(), timings};
    auto stop = std::make_shared<ServingStop>();
    ServerLimits limits{this_machine_names(), nullptr,
                        std::make_shared<ConnectionSlots>(caps_for_descriptor_limit(descriptor_limit())),
                        std::make_shared<BodyBudget>(body_budget_bytes), stop};
    auto shared_callbacks = std::make_shared<ServeCallbacks>(std::move(callbacks));
    // On a strand of its own: the stop closes the listener there.
    asio::co_spawn(
        serial_executor(ioc.get_executor()),
        [address = std::move(address), ctx = std::move(ctx), limits = std::move(limits), shared_callbacks]() mutable
            -> asio::awaitable<std::optional<std::string>> {
            return serve_web(address, ctx, limits, *shared_callbacks);
        },
        [shared_callbacks](std::exception_ptr failure, std::optional<std::string> result) {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    result = std::string("Server stopped: ") + e.what();
                } catch (...) {
                    result = "Server stopped: unknown failure";
                }
            }
            if (shared_callbacks->done) shared_callbacks->done(std::move(result));
        });
    return stop;
}

}  // namespace vyr
