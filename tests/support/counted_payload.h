#pragma once
// A deferred event payload that counts how often, and notes on which thread,
// it was written; its size bound may be set above its true size, as real
// bounds are for texts that need escaping.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "station/event_sink.h"

namespace vyr::test {

class CountedPayload final : public DeferredPayload {
public:
    explicit CountedPayload(std::string text, std::size_t bound = 0)
        : text_(std::move(text)), bound_(bound > 0 ? bound : text_.size()) {}

    std::string text() const override {
        ++writes_;
        std::lock_guard lock(mutex_);
        writer_ = std::this_thread::get_id();
        return text_;
    }
    std::size_t text_size_bound() const override { return bound_; }

    int writes() const { return writes_; }
    std::thread::id writer() const {
        std::lock_guard lock(mutex_);
        return writer_;
    }

private:
    const std::string text_;
    const std::size_t bound_;
    mutable std::atomic<int> writes_{0};
    mutable std::mutex mutex_;
    mutable std::thread::id writer_;
};

inline std::shared_ptr<CountedPayload> counted_payload(std::string text, std::size_t bound = 0) {
    return std::make_shared<CountedPayload>(std::move(text), bound);
}

}  // namespace vyr::test
