#include "station/tnc_writer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>


namespace vyr {

namespace asio = boost::asio;
using clock_type = std::chrono::steady_clock;

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

struct TncWriter::Core {
    Core(std::shared_ptr<asio::ip::tcp::socket> socket_in, std::chrono::milliseconds deadline_in)
        : fd(socket_in->native_handle()),
          strand(socket_in->get_executor()),
          socket(std::move(socket_in)),
          timer(strand),
          deadline(deadline_in) {}

    // Valid while `socket` is held; sends go to it directly, from any thread.
    const int fd;
    const asio::any_io_executor strand;
    // Shared with the receive task. Waited on only by the drain task (on
    // `strand`); let go of once nothing is written any more, by reset() when
    // no drain task runs, else by the drain task as it ends.
    std::shared_ptr<asio::ip::tcp::socket> socket;
    asio::steady_timer timer;  // used only on `strand`

    // The innermost lock of the station: held only to look at or change
    // the fields below and for one non-blocking send, never across a wait.
    std::mutex mutex;
    std::chrono::milliseconds deadline;
    std::vector<std::uint8_t> queue;
    bool busy = false;    // the drain task holds a batch or is about to start
    bool closed = false;  // reset(): nothing more is written
    std::optional<std::string> failure;
    std::function<void()> drained;
};

namespace {

// One non-blocking send attempt; the bytes written, or -1 with errno set
// (EAGAIN when the socket has no room).
ssize_t send_some(int fd, std::span<const std::uint8_t> bytes) {
    for (;;) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

void set_cork(int fd, int on) { ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }

// The write batch of this thread: the sockets it corked, held open until it
// uncorks them, so their descriptors cannot be reused meanwhile.
struct WriteGathering {
    bool active = false;
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> corked;
};
thread_local WriteGathering gathering;

// Before a send with the core's lock held: inside a batch, the socket is
// corked at its first write.
void cork_for_batch(TncWriter::Core& core) {
    if (!gathering.active || !core.socket) return;
    auto& corked = gathering.corked;
    if (std::find(corked.begin(), corked.end(), core.socket) != corked.end()) return;
    set_cork(core.fd, 1);
    corked.push_back(core.socket);
}

// Called with the core's lock held, by reset() when no drain task runs, or
// by the drain task as it ends after a reset(): either way the writer uses
// the socket no more. The receive task may still hold it; the last holder
// closes it.
void let_go_of_socket(TncWriter::Core& core) { core.socket.reset(); }

// Ends the writer after a batch could not be written: later writes answer
// `text` at once, and shutting the socket both ways makes the receive task
// see the stream end, which is the link's one way to report its loss.
void fail(TncWriter::Core& core, std::string text) {
    std::lock_guard lock(core.mutex);
    core.busy = false;
    core.queue.clear();
    if (core.closed) {
        let_go_of_socket(core);
        return;
    }
    core.failure = std::move(text);
    ::shutdown(core.fd, SHUT_RDWR);
}

asio::awaitable<void> drain(std::shared_ptr<TncWriter::Core> core) {
    using namespace asio::experimental::awaitable_operators;
    std::vector<std::uint8_t> batch;
    for (;;) {
        clock_type::time_point until;
        std::function<void()> drained;
        bool written_out = false;
        {
            std::lock_guard lock(core->mutex);
            if (core->closed) {
                core->busy = false;
                let_go_of_socket(*core);
                co_return;
            }
            if (core->queue.empty()) {
                core->busy = false;
                written_out = true;
                drained = core->drained;
            } else {
                batch.swap(core->queue);
                core->queue.clear();
                until = clock_type::now() + core->deadline;
            }
        }
        if (written_out) {
            // Outside the lock: the handler takes the link's lock, which a
            // writer holds while it takes this one. What it writes goes out
            // at once or starts a drain task of its own.
            if (drained) drained();
            co_return;
        }
        std::size_t done = 0;
        while (done < batch.size()) {
            const auto n = send_some(core->fd, std::span<const std::uint8_t>(batch).subspan(done));
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) {
                fail(*core, "failed to write whole buffer");
                co_return;
            }
            if (!would_block(errno)) {
                fail(*core, os_error_text(errno));
                co_return;
            }
            if (clock_type::now() >= until) {
                fail(*core, os_error_text(ETIMEDOUT));
                co_return;
            }
            const auto closed_now = [&] {
                std::lock_guard lock(core->mutex);
                if (!core->closed) return false;
                core->busy = false;
                let_go_of_socket(*core);
                return true;
            };
            // A reset() whose wake-up ran before this wait began is seen here.
            if (closed_now()) co_return;
            core->timer.expires_at(until);
            // Only the timer is ever cancelled: the socket is the receive
            // task's too, and cancelling it would end its read. Cancelling
            // the timer ends this wait too.
            (void)co_await (core->socket->async_wait(asio::ip::tcp::socket::wait_write,
                                                     asio::as_tuple(asio::use_awaitable)) ||
                            core->timer.async_wait(asio::as_tuple(asio::use_awaitable)));
            if (closed_now()) co_return;
        }
    }
}

}  // namespace

TncWriter::TncWriter(std::shared_ptr<asio::ip::tcp::socket> socket, std::chrono::milliseconds deadline)
    : core_(std::make_shared<Core>(std::move(socket), deadline)) {}

TncWriter::~TncWriter() { reset(); }

TncWriter& TncWriter::operator=(TncWriter&& other) noexcept {
    if (this != &other) {
        reset();
        core_ = std::move(other.core_);
    }
    return *this;
}

bool TncWriter::is_open() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return !core_->closed;
}

void TncWriter::set_deadline(std::chrono::milliseconds deadline) {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->deadline = deadline;
}

std::optional<std::string> TncWriter::write(std::span<const std::uint8_t> bytes) {
    if (!core_) return os_error_text(EBADF);
    Core& core = *core_;
    std::lock_guard lock(core.mutex);
    if (core.closed) return os_error_text(EBADF);
    if (core.failure) return *core.failure;
    if (!core.busy && core.queue.empty()) {
        // The common case: the socket has room and the frame goes out now,
        // so an error the system reports at once is answered at once too.
        cork_for_batch(core);
        while (!bytes.empty()) {
            const auto n = send_some(core.fd, bytes);
            if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) return std::string("failed to write whole buffer");
            if (would_block(errno)) break;
            return os_error_text(errno);
        }
        if (bytes.empty()) return std::nullopt;
    }
    if (core.queue.size() + bytes.size() > queue_limit) return os_error_text(ENOBUFS);
    core.queue.insert(core.queue.end(), bytes.begin(), bytes.end());
    if (!core.busy) {
        core.busy = true;
        // Posted: the caller holds locks the drain task takes.
        asio::post(core.strand, [core = core_] { asio::co_spawn(core->strand, drain(core), asio::detached); });
    }
    return std::nullopt;
}

bool TncWriter::has_queued() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->busy || !core_->queue.empty();
}

bool TncWriter::failed() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->failure.has_value();
}

void TncWriter::on_drained(std::function<void()> handler) {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->drained = std::move(handler);
}

void TncWriter::reset() {
    if (!core_) return;
    const auto core_ref = std::move(core_);
    Core& core = *core_ref;
    std::lock_guard lock(core.mutex);
    if (!core.closed) {
        core.closed = true;
        core.queue.clear();
        // Sends FIN to the TNC even while the receive task still holds the
        // socket.
        ::shutdown(core.fd, SHUT_WR);
        if (!core.busy) {
            let_go_of_socket(core);
        } else {
            // The drain task is waiting on the socket or its timer: wake it
            // where it runs, and it lets go of the socket as it ends.
            asio::post(core.strand, [core = core_ref] { core->timer.cancel(); });
        }
    }
}

TncWriteBatch::TncWriteBatch() : gathering_(!gathering.active) { gathering.active = true; }

TncWriteBatch::~TncWriteBatch() {
    if (!gathering_) return;
    gathering.active = false;
    // Uncorking sends what the batch left in each socket at once.
    for (const auto& socket : gathering.corked) set_cork(socket->native_handle(), 0);
    gathering.corked.clear();
}

}  // namespace vyr
