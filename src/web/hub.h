#pragma once
// Web mode's event hub: serialises each event once and shares that text:
// the last 400 texts are kept for late viewers and every WebSocket session
// gets the same text in its own bounded queue. Emitters never wait for a browser: a full queue drops its oldest
// text and counts it, so one stalled browser only falls behind itself.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/event_sink.h"
#include "app/json.h"

namespace vyr {

class WebHub;

// One WebSocket session's view of the broadcast.
class HubSubscription {
public:
    struct Item {
        enum class Kind { Text, Missed, Closed };
        Kind kind;
        std::shared_ptr<const std::string> text;  // Kind::Text
        std::uint64_t missed = 0;                 // Kind::Missed
    };

    explicit HubSubscription(std::size_t capacity) : capacity_(capacity) {}

    // The next item, or nothing when the queue is empty; then `waker` is
    // called (from the emitting thread, without any lock held) once the
    // next text or the close arrives.
    std::optional<Item> try_next(std::function<void()> waker);
    // Whether try_next would answer something now (a text, a lag report or
    // the end), without taking it.
    bool has_waiting();
    // Ends the subscription for both sides; later try_next answers Closed.
    void close();

private:
    friend class WebHub;
    // Called by the hub; returns the waker to call once no lock is held.
    std::function<void()> push(const std::shared_ptr<const std::string>& text);

    std::mutex mutex_;
    const std::size_t capacity_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::uint64_t missed_ = 0;
    bool closed_ = false;
    std::function<void()> waker_;
};

class WebHub {
public:
    static constexpr std::size_t replay_room = 400;
    static constexpr std::size_t queue_capacity = 512;

    WebHub();
    ~WebHub();
    WebHub(const WebHub&) = delete;
    WebHub& operator=(const WebHub&) = delete;

    // Wraps the event as {"event", "payload"}, keeps it for replay and sends
    // its compact text to every subscriber. Never fails, never waits.
    void broadcast(std::string_view event, const Json& payload) noexcept;
    // The same with the payload already in its wire form (compact, keys in
    // byte order), as EventSink::emit_text hands it over.
    void broadcast_text(std::string_view event, std::string_view payload_text) noexcept;

    // Receives every text broadcast from now on. Pair with unsubscribe.
    std::shared_ptr<HubSubscription> subscribe();
    void unsubscribe(const std::shared_ptr<HubSubscription>& subscription);

    using Text = std::shared_ptr<const std::string>;
    // The kept envelope texts, oldest first.
    std::vector<Text> replay_snapshot() const;

private:
    mutable std::mutex replay_mutex_;
    std::deque<Text> replay_;
    std::mutex subscribers_mutex_;
    std::vector<std::shared_ptr<HubSubscription>> subscribers_;
};

using WebHubPtr = std::shared_ptr<WebHub>;

// The Web variant of the event sink: every event goes to the hub.
class WebEventSink final : public EventSink {
public:
    explicit WebEventSink(WebHubPtr hub) : hub_(std::move(hub)) {}
    void emit(std::string_view event, const Json& payload) noexcept override { hub_->broadcast(event, payload); }
    void emit_text(std::string_view event, std::string payload_text) noexcept override {
        hub_->broadcast_text(event, payload_text);
    }

private:
    WebHubPtr hub_;
};

// The lag notice a session sends its own browser.
std::string fell_behind_notice(std::uint64_t missed);

}  // namespace vyr
