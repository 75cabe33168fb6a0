#include "station/blocking.h"

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

namespace vyr {
namespace {

namespace asio = boost::asio;

// Lives in the io_context's service registry, so each context (the
// program's runtime, a test's own) has its own pool, created at first use.
class BlockingPool : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit BlockingPool(asio::execution_context& owner) : service(owner), threads_(kBlockingThreads) {}

    // An exception that escaped a job would end the pool's thread and the
    // program with it; it is reported instead.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            ++pending_;
        }
        asio::post(threads_, [this, job = std::move(job)] {
            try {
                job();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Vyr Packet Desktop: background disk work failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "Vyr Packet Desktop: background disk work failed\n");
            }
            std::lock_guard lock(mutex_);
            if (--pending_ == 0) idle_.notify_all();
        });
    }

    bool busy() {
        std::lock_guard lock(mutex_);
        return pending_ > 0;
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    // Called when the context shuts down, before its queued handlers are
    // dropped: jobs already queued still run (a save is never cut short),
    // and what they post back lands in a context that still exists.
    void shutdown() override { threads_.join(); }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t pending_ = 0;  // jobs queued or running
    asio::thread_pool threads_;
};

asio::execution_context::id BlockingPool::id;

}  // namespace

void post_blocking(asio::execution_context& context, std::function<void()> job) {
    asio::use_service<BlockingPool>(context).post(std::move(job));
}

// A context whose pool was never started has none to ask, and is given none.
bool blocking_busy(asio::execution_context& context) {
    return asio::has_service<BlockingPool>(context) && asio::use_service<BlockingPool>(context).busy();
}

void wait_blocking_idle(asio::execution_context& context) {
    if (asio::has_service<BlockingPool>(context)) asio::use_service<BlockingPool>(context).wait_idle();
}

}  // namespace vyr
