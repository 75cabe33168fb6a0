#pragma once
// Carries events from any runtime thread to the page, in the order they
// were raised. post() only queues the event's JSON text and, when no hop is
// pending, schedules one on the window thread; the window thread hands the
// queued events to the page one after another. A deferred payload (a
// monitor row) is written on the window thread, as it is handed over, so
// the network thread writes no JSON for it. A page that cannot keep up
// loses the newest events beyond the queue's bounds, a count and a size
// (noted once in the "raw" log), instead of slowing the link that raised
// them or growing without end: one frame from the air can become a
// megabyte of event text.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "station/event_sink.h"
#include "text/json.h"

namespace vyr::desktop {

class EventHop : public std::enable_shared_from_this<EventHop> {
public:
    using Deliver = std::function<void(const std::string& name, const std::string& payload_text)>;

    static constexpr std::size_t queue_limit = 4096;
    // The bytes of names and payload texts waiting.
    static constexpr std::size_t queue_byte_limit = 8 * 1024 * 1024;

    // Any thread; never blocks on the window and never fails.
    void post(std::string_view name, const Json& payload) noexcept;
    // The same with the payload already written as JSON text.
    void post_text(std::string_view name, std::string payload_text) noexcept;
    // The same with the payload written later, on the window thread; it
    // counts for the queue's bytes by its bound.
    void post_deferred(std::string_view name, DeferredPayloadPtr payload) noexcept;

    // Window thread: where events go from now on; an empty function drops
    // them (no window, or the window is closing).
    void attach(Deliver deliver);

private:
    void drain();
    void enqueue(std::string_view name, std::string payload_text, DeferredPayloadPtr payload, std::size_t bytes) noexcept;

    struct Queued {
        std::string name;
        std::string payload_text;    // when `payload` is none
        DeferredPayloadPtr payload;  // written as it is handed over
    };
    std::mutex mutex_;
    std::deque<Queued> queue_;
    std::size_t queued_bytes_ = 0;
    bool hop_pending_ = false;
    std::size_t dropped_ = 0;
    Deliver deliver_;  // window thread only
};

// The sink one desktop command call hands to its body; all of them share
// the one hop of the window.
EventSinkPtr make_desktop_sink(std::shared_ptr<EventHop> hop);

}  // namespace vyr::desktop
