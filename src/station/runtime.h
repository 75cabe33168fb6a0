#pragma once
// The station's asynchronous runtime: one io_context run by a small fixed
// number of threads (kNetworkThreads for the program). Web mode and the
// desktop start-up make one per process; tests make their own. Every task,
// socket and timer of the core lives on its executor; nothing that runs
// there may wait on the disk or on another thread. Disk work goes to the
// context's blocking pool (station/blocking.h), which is joined when the
// context is destroyed.
#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

// A benchmark build may compare another count (cmake -DVYR_NETWORK_THREADS=2).
#ifndef VYR_NETWORK_THREADS
#define VYR_NETWORK_THREADS 1
#endif

namespace vyr {

// The threads that run the program's network in either mode: one, since
// hand-offs between threads cost more than the work of a frame and disk work
// has a pool of its own.
inline constexpr std::size_t kNetworkThreads = VYR_NETWORK_THREADS;
static_assert(kNetworkThreads >= 1);

class Runtime {
public:
    // Starts `threads` threads (at least one) that run the context until stop().
    explicit Runtime(std::size_t threads = 2);
    // Stops the context and joins the threads; tasks still waiting are dropped.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() { return context_; }
    boost::asio::any_io_executor executor() { return context_.get_executor(); }

    // Idempotent; called by the destructor. Tasks still waiting are dropped.
    void stop();

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace vyr
