#pragma once
// Where events leave the core. Emitting is synchronous for the caller (the
// events of one task leave in call order), never blocks on a receiver and
// never reports failure, so it is safe under a Connection's lock.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <mutex>

#include "text/json.h"

namespace vyr {

// An event's payload kept as it was made, written as JSON text only when a
// reader needs it, for events raised so often that writing each one would
// cost more than the rest of their work (the monitor's rows): with nobody
// watching, a frame heard costs no JSON at all.
class DeferredPayload {
public:
    virtual ~DeferredPayload() = default;
    // The payload as compact JSON text with its keys in byte order (the
    // wire form).
    virtual std::string text() const = 0;
    // Never less than text().size(), known without writing the text.
    virtual std::size_t text_size_bound() const = 0;
};

using DeferredPayloadPtr = std::shared_ptr<const DeferredPayload>;

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) noexcept = 0;
    // The payload already written as compact JSON text with its keys in byte
    // order (the wire form), for events raised so often that building a JSON
    // value first would cost more than the rest of their work. Sinks that
    // send text take it as it is; the others read it back into a value.
    virtual void emit_text(std::string_view event, std::string payload_text) noexcept {
        Json payload;
        try {
            payload = Json::parse(payload_text);
        } catch (...) {
            return;  // only a caller's fault could get here; nothing to show
        }
        emit(event, payload);
    }
    // The payload not yet written: sinks that keep events for readers to
    // come keep it as it is, and it is written once, when first read. The
    // others write it now.
    virtual void emit_deferred(std::string_view event, DeferredPayloadPtr payload) noexcept {
        std::string text;
        try {
            text = payload->text();
        } catch (...) {
            return;  // out of memory: the event is lost, the emitter goes on
        }
        emit_text(event, std::move(text));
    }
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
