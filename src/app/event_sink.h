#pragma once
// Where events leave the core. Emitting is synchronous for the caller (the
// events of one task leave in call order), never blocks on a receiver and
// never reports failure, so it is safe under a Connection's lock.
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <mutex>

#include "app/json.h"

namespace vyr {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) noexcept = 0;
};

using EventSinkPtr = std::shared_ptr<EventSink>;

struct RecordedEvent {
    std::string name;
    Json payload;
};

// Keeps every event in order; used by tests and benchmarks in place of the
// window or the web hub.
class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, const Json& payload) noexcept override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<RecordedEvent> named(std::string_view event) const {
        std::lock_guard lock(mutex_);
        std::vector<RecordedEvent> out;
        for (const auto& e : events_)
            if (e.name == event) out.push_back(e);
        return out;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

}  // namespace vyr
