#include "web/hub.h"

#include "text/json_string.h"
#include "web/json_text.h"

namespace vyr {

std::optional<HubSubscription::Item> HubSubscription::try_next(bool arm) {
    std::lock_guard lock(mutex_);
    // A lag report comes before the oldest text still kept.
    if (missed_ > 0) {
        Item item{Item::Kind::Missed, nullptr, missed_};
        missed_ = 0;
        return item;
    }
    if (!queue_.empty()) {
        Item item{Item::Kind::Text, std::move(queue_.front()), 0};
        queue_.pop_front();
        queued_bytes_ -= item.text->size();
        return item;
    }
    if (closed_) return Item{Item::Kind::Closed, nullptr, 0};
    if (arm) armed_ = true;
    return std::nullopt;
}

bool HubSubscription::has_waiting() {
    std::lock_guard lock(mutex_);
    return missed_ > 0 || !queue_.empty() || closed_;
}

bool HubSubscription::push(const std::shared_ptr<const std::string>& text) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(text);
    queued_bytes_ += text->size();
    while (queue_.size() > 1 && (queue_.size() > capacity_ || queued_bytes_ > byte_room_)) {
        queued_bytes_ -= queue_.front()->size();
        queue_.pop_front();
        ++missed_;
    }
    return std::exchange(armed_, false) && waker_;
}

std::size_t HubSubscription::waiting_bytes() {
    std::lock_guard lock(mutex_);
    return queued_bytes_;
}

void HubSubscription::close() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        wake = std::exchange(armed_, false) && waker_;
    }
    if (wake) waker_();
}

WebHub::WebHub() = default;

WebHub::~WebHub() {
    // The channel ends with the hub: sessions still subscribed read what is
    // left and then see the end of the stream.
    for (auto& s : subscribers_) s->close();
}

void WebHub::broadcast(std::string_view event, const Json& payload) noexcept {
    try {
        broadcast_text(event, compact_sorted(payload));
    } catch (...) {
        // Deliberate: an event that cannot be built (out of memory) is lost
        // rather than failing the emitter, which may hold a link's lock.
    }
}

void WebHub::broadcast_text(std::string_view event, std::string_view payload_text) noexcept {
    try {
        // {"event", "payload"} written around the payload's own text (the
        // two keys are already in byte order).
        std::string envelope;
        envelope.reserve(32 + event.size() + payload_text.size());
        envelope += R"({"event":)";
        append_json_string(envelope, event);
        envelope += R"(,"payload":)";
        envelope += payload_text;
        envelope += '}';
        auto text = std::make_shared<const std::string>(std::move(envelope));
        {
            std::lock_guard lock(replay_mutex_);
            if (text->size() <= replay_byte_room) {
                replay_.push_back(text);
                replay_bytes_ += text->size();
                while (replay_.size() > replay_room || replay_bytes_ > replay_byte_room) {
                    replay_bytes_ -= replay_.front()->size();
                    replay_.pop_front();
                }
            }
        }
        // The wakers are called with the list locked: they only note the
        // subscriber for its writer, and the list then needs no copy.
        std::lock_guard lock(subscribers_mutex_);
        for (auto& s : subscribers_)
            if (s->push(text)) s->waker_();
    } catch (...) {
        // As above: lost rather than failing the emitter.
    }
}

std::shared_ptr<HubSubscription> WebHub::subscribe(std::function<void()> waker) {
    auto subscription = std::make_shared<HubSubscription>(queue_capacity, queue_byte_room, std::move(waker));
    std::lock_guard lock(subscribers_mutex_);
    subscribers_.push_back(subscription);
    return subscription;
}

void WebHub::unsubscribe(const std::shared_ptr<HubSubscription>& subscription) {
    {
        std::lock_guard lock(subscribers_mutex_);
        std::erase(subscribers_, subscription);
    }
    subscription->close();
}

std::vector<WebHub::Text> WebHub::replay_snapshot() const {
    std::lock_guard lock(replay_mutex_);
    return {replay_.begin(), replay_.end()};
}

std::string fell_behind_notice(std::uint64_t missed) {
    Json envelope = {{"event", "system-message"},
                     {"payload", {{"text", "Browser fell behind \xE2\x80\x94 " + std::to_string(missed) +
                                               " monitor frames were skipped."}}}};
    return compact_sorted(envelope);
}

}  // namespace vyr
