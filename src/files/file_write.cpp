#include "files/file_write.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace vyr {
namespace {

std::mutex function_mutex;
testing_only::WriteFunction replaced;
// Read on every write; only a test ever sets it, so the real call skips the lock.
std::atomic<bool> is_replaced{false};

}  // namespace

ssize_t file_write(int fd, const void* data, std::size_t size) {
    if (is_replaced.load(std::memory_order_acquire)) {
        testing_only::WriteFunction fn;
        {
            std::lock_guard lock(function_mutex);
            fn = replaced;
        }
        if (fn) return fn(fd, data, size);
    }
    return ::write(fd, data, size);
}

namespace testing_only {
void set_write_function(WriteFunction fn) {
    std::lock_guard lock(function_mutex);
    is_replaced.store(static_cast<bool>(fn), std::memory_order_release);
    replaced = std::move(fn);
}
}  // namespace testing_only

}  // namespace vyr
