#include "web/hub.h"

#include <algorithm>
#include <utility>

#include "text/event_names.h"
#include "text/json_string.h"
#include "web/json_text.h"

namespace vyr {

namespace {

// {"event", "payload"} written around the payload's own text (the two keys
// are already in byte order).
std::string envelope_text(std::string_view event, std::string_view payload_text) {
    std::string envelope;
    envelope.reserve(32 + event.size() + payload_text.size());
    envelope += R"({"event":)";
    append_json_string(envelope, event);
    envelope += R"(,"payload":)";
    envelope += payload_text;
    envelope += '}';
    return envelope;
}

// The envelope's bytes beside the payload's: {"event":,"payload":} and the
// name as a JSON string.
std::size_t envelope_bytes(std::string_view event) { return 21 + json_string_size_bound(event); }

// Events whose text may exceed the replay's share of each event are written
// as they arrive, so the replay's accounting never has to write a large
// one while it holds its lock.
constexpr std::size_t write_at_once_bytes = WebHub::replay_byte_room / WebHub::replay_room;

}  // namespace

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
        note_held();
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

void HubSubscription::hold(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    held_bytes_ = bytes;
    note_held();
}

void HubSubscription::leave_budget() {
    ClientBudget::HolderPtr gone;
    {
        std::lock_guard lock(mutex_);
        gone = std::move(holder_);
    }
}

void HubSubscription::note_held() {
    if (holder_) holder_->hold_shared(queued_bytes_ + held_bytes_);
}

bool HubSubscription::drop() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    closed_ = true;
    armed_ = false;
    queue_.clear();
    queued_bytes_ = 0;
    // What the session holds goes when it ends, a moment later.
    note_held();
    return true;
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
    note_held();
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

namespace {

// An event text that counts its bytes among the texts alive for as long as
// it lives, wherever it is held.
struct CountedText {
    CountedText(std::string t, std::shared_ptr<std::atomic<std::size_t>> counter)
        : text(std::move(t)), alive(std::move(counter)) {
        alive->fetch_add(text.size(), std::memory_order_relaxed);
    }
    ~CountedText() { alive->fetch_sub(text.size(), std::memory_order_relaxed); }
    CountedText(const CountedText&) = delete;
    CountedText& operator=(const CountedText&) = delete;

    const std::string text;
    const std::shared_ptr<std::atomic<std::size_t>> alive;
};

}  // namespace

WebHub::WebHub(std::size_t client_budget)
    : alive_(std::make_shared<std::atomic<std::size_t>>(0)),
      kept_bytes_(std::make_shared<std::atomic<std::size_t>>(0)),
      // Browsers that read hold the newest texts, which the replay holds
      // too; only texts it has let go of cost memory of their own.
      budget_(std::make_shared<ClientBudget>(client_budget, [alive = alive_, kept = kept_bytes_] {
          const auto texts = alive->load(std::memory_order_relaxed);
          const auto replay = kept->load(std::memory_order_relaxed);
          return texts > replay ? texts - replay : 0;
      })) {}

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

class WebHub::Event {
public:
    using Counter = std::shared_ptr<std::atomic<std::size_t>>;
    Event(std::string text, Counter alive) : text_(counted(std::move(text), alive)) {}
    Event(std::string_view name, DeferredPayloadPtr payload, Counter alive)
        : name_(name), payload_(std::move(payload)), alive_(std::move(alive)) {}

    // The envelope text, written at the first call (any thread); the
    // payload goes once the text holds it.
    Text text() {
        std::lock_guard lock(mutex_);
        if (!text_) {
            text_ = counted(envelope_text(name_, payload_->text()), alive_);
            payload_.reset();
        }
        return text_;
    }
    // The text's size once written, else a bound of it; and which.
    std::pair<std::size_t, bool> bytes() {
        std::lock_guard lock(mutex_);
        if (text_) return {text_->size(), true};
        return {envelope_bytes(name_) + payload_->text_size_bound(), false};
    }

private:
    // A text that counts itself among the texts alive while any holder keeps it.
    static Text counted(std::string text, const Counter& alive) {
        const auto owner = std::make_shared<const CountedText>(std::move(text), alive);
        return Text(owner, &owner->text);
    }

    std::mutex mutex_;
    std::string name_;
    DeferredPayloadPtr payload_;  // until the text is written
    Counter alive_;
    Text text_;
};

void WebHub::broadcast_text(std::string_view event, std::string_view payload_text) noexcept {
    try {
        publish(std::make_shared<Event>(envelope_text(event, payload_text), alive_));
    } catch (...) {
        // As above: lost rather than failing the emitter.
    }
}

void WebHub::broadcast_deferred(std::string_view event, DeferredPayloadPtr payload) noexcept {
    try {
        publish(std::make_shared<Event>(event, std::move(payload), alive_));
    } catch (...) {
        // As above: lost rather than failing the emitter.
    }
}

void WebHub::publish(const std::shared_ptr<Event>& event) {
    // Written here, outside every lock, when a subscriber is going to send
    // it anyway or when it is large; otherwise left for the first reader.
    Text text;
    auto [bytes, exact] = event->bytes();
    if (!exact && (bytes > write_at_once_bytes || subscriber_count_.load(std::memory_order_relaxed) > 0)) {
        text = event->text();
        bytes = text->size();
        exact = true;
    }
    if (bytes <= replay_byte_room) keep(event, bytes, exact);
    // The wakers are called with the list locked: they only note the
    // subscriber for its writer, and the list then needs no copy.
    std::lock_guard lock(subscribers_mutex_);
    if (subscribers_.empty()) return;
    if (!text) text = event->text();  // a subscriber came after the look above
    for (auto& s : subscribers_)
        if (s->push(text)) s->waker_();
    if (budget_->over()) budget_->settle();
}

void WebHub::keep(const std::shared_ptr<Event>& event, std::size_t bytes, bool exact) {
    std::lock_guard lock(replay_mutex_);
    replay_.push_back({event, bytes, exact});
    replay_bytes_ += bytes;
    ++replay_version_;
    while (replay_.size() > replay_room) {
        replay_bytes_ -= replay_.front().bytes;
        replay_.pop_front();
    }
    kept_bytes_->store(replay_bytes_, std::memory_order_relaxed);
    if (replay_bytes_ <= replay_byte_room) return;
    // Over the bytes by the bounds: the events' true sizes decide what
    // goes, so what is kept does not depend on who has read what. Those
    // not yet written are small (see write_at_once_bytes).
    for (auto& kept : replay_) {
        if (kept.exact) continue;
        const auto size = kept.event->text()->size();
        replay_bytes_ = replay_bytes_ - kept.bytes + size;
        kept.bytes = size;
        kept.exact = true;
    }
    while (replay_bytes_ > replay_byte_room) {
        replay_bytes_ -= replay_.front().bytes;
        replay_.pop_front();
    }
    kept_bytes_->store(replay_bytes_, std::memory_order_relaxed);
}

std::shared_ptr<HubSubscription> WebHub::subscribe(std::function<void()> waker, std::function<void()> dropped,
                                                   std::shared_ptr<const ClientActivity> activity) {
    auto subscription =
        std::make_shared<HubSubscription>(queue_capacity, queue_byte_room, std::move(waker), std::move(dropped));
    // Giving way lets go of what waits at once; the session then ends on
    // its own strand.
    subscription->holder_ = budget_->holder(
        [weak = std::weak_ptr<HubSubscription>(subscription)] {
            if (auto s = weak.lock(); s && s->drop() && s->dropped_) s->dropped_();
        },
        std::move(activity));
    std::lock_guard lock(subscribers_mutex_);
    subscribers_.push_back(subscription);
    subscriber_count_.store(subscribers_.size(), std::memory_order_relaxed);
    return subscription;
}

void WebHub::unsubscribe(const std::shared_ptr<HubSubscription>& subscription) {
    {
        std::lock_guard lock(subscribers_mutex_);
        std::erase(subscribers_, subscription);
        subscriber_count_.store(subscribers_.size(), std::memory_order_relaxed);
    }
    subscription->close();
    subscription->leave_budget();
}

std::vector<WebHub::Text> WebHub::replay_snapshot() const { return replay_with_version().second; }

std::pair<std::uint64_t, std::vector<WebHub::Text>> WebHub::replay_with_version() const {
    std::uint64_t version = 0;
    std::vector<std::shared_ptr<Event>> events;
    {
        std::lock_guard lock(replay_mutex_);
        version = replay_version_;
        events.reserve(replay_.size());
        for (const auto& kept : replay_) events.push_back(kept.event);
    }
    // Written outside the lock, so the emitters never wait for it.
    std::vector<Text> texts;
    texts.reserve(events.size());
    for (const auto& event : events) texts.push_back(event->text());
    return {version, std::move(texts)};
}

std::uint64_t WebHub::replay_version() const {
    std::lock_guard lock(replay_mutex_);
    return replay_version_;
}

std::string fell_behind_notice(std::uint64_t missed) {
    Json envelope = {{"event", events::system_message},
                     {"payload", {{"text", "Browser fell behind \xE2\x80\x94 " + std::to_string(missed) +
                                               " monitor frames were skipped."}}}};
    return compact_sorted(envelope);
}

}  // namespace vyr
