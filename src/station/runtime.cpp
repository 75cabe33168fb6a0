/*
 * Runs one io_context on a fixed set of threads until stop() ends the loop and joins them; the
 * work guard keeps run() from returning while nothing is queued.
 */
#include "station/runtime.h"

#include <algorithm>

#include "station/serial_executor.h"

namespace vyr {

Runtime::Runtime(std::size_t threads)
    : context_(static_cast<int>(std::max<std::size_t>(threads, 1))), work_(context_.get_executor()) {
    const auto count = std::max<std::size_t>(threads, 1);
    // Set before the thread starts, since handlers may look for the mark at once; a request for 0
    // threads counts as 1 and is marked too.
    if (count == 1) mark_one_thread(context_);
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    work_.reset();
    context_.stop();
    for (auto& t : threads_) {
        // A runtime thread that stops its own runtime cannot wait for itself.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
    threads_.clear();
}

}  // namespace vyr
