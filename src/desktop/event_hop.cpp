#include "desktop/event_hop.h"


#include <utility>

#include "desktop/window_thread.h"
#include "files/daily_log.h"
#include "web/json_text.h"

namespace vyr::desktop {
namespace {

class DesktopSink final : public EventSink {
public:
    explicit DesktopSink(std::shared_ptr<EventHop> hop) : hop_(std::move(hop)) {}
    void emit(std::string_view event, const Json& payload) noexcept override { hop_->post(event, payload); }
    void emit_text(std::string_view event, std::string payload_text) noexcept override {
        hop_->post_text(event, std::move(payload_text));
    }
    void emit_deferred(std::string_view event, DeferredPayloadPtr payload) noexcept override {
        hop_->post_deferred(event, std::move(payload));
    }

private:
    std::shared_ptr<EventHop> hop_;
};

}  // namespace

void EventHop::post(std::string_view name, const Json& payload) noexcept {
    try {
        // The same writer as web mode's: keys in ascending order, and U+FFFD
        // for what is not UTF-8 in packet text.
        post_text(name, compact_sorted(payload));
    } catch (...) {
        // Out of memory: the event is lost, the emitting task goes on.
    }
}

void EventHop::post_text(std::string_view name, std::string text) noexcept {
    const std::size_t bytes = name.size() + text.size();
    enqueue(name, std::move(text), nullptr, bytes);
}

void EventHop::post_deferred(std::string_view name, DeferredPayloadPtr payload) noexcept {
    const std::size_t bytes = name.size() + payload->text_size_bound();
    enqueue(name, {}, std::move(payload), bytes);
}

void EventHop::enqueue(std::string_view name, std::string text, DeferredPayloadPtr payload, std::size_t bytes) noexcept {
    try {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() >= queue_limit || queued_bytes_ + bytes > queue_byte_limit) {
                ++dropped_;
                return;
            }
            queue_.push_back({std::string(name), std::move(text), std::move(payload)});
            queued_bytes_ += bytes;
            schedule = !hop_pending_;
            hop_pending_ = true;
        }
        if (schedule) run_on_window_thread([self = shared_from_this()] { self->drain(); });
    } catch (...) {
        // Out of memory: the event is lost, the emitting task goes on.
    }
}

void EventHop::attach(Deliver deliver) { deliver_ = std::move(deliver); }

void EventHop::drain() {
    std::deque<Queued> batch;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        queued_bytes_ = 0;
        dropped = std::exchange(dropped_, 0);
        hop_pending_ = false;
    }
    if (dropped > 0)
        log_raw("desktop window fell behind: " + std::to_string(dropped) + " events were not shown");
    if (!deliver_) return;
    for (auto& e : batch) {
        if (e.payload) {
            try {
                e.payload_text = e.payload->text();
            } catch (...) {
                continue;  // out of memory: this event is lost, the others go on
            }
        }
        deliver_(e.name, e.payload_text);
    }
}

EventSinkPtr make_desktop_sink(std::shared_ptr<EventHop> hop) { return std::make_shared<DesktopSink>(std::move(hop)); }

}  // namespace vyr::desktop
