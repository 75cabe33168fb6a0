#pragma once
// Web mode's event hub: serialises each event once and shares that text:
// the newest events are kept for late viewers and every WebSocket session
// gets the same text in its own bounded queue. Both are bounded by count and
// by bytes, since one frame from the air can become a megabyte of event
// text. Emitters never wait for a browser: a full queue drops its oldest
// text and counts it, so one stalled browser only falls behind itself. What
// browsers keep alive beyond the replay counts in the budget of everything
// clients hold (client_budget.h), which the hub owns: browsers that take
// nothing give way when it is passed.
// An event raised with its payload deferred (a monitor row) is kept as it
// is and written when a browser or a snapshot first needs it, so with no
// browser connected a frame heard costs no JSON.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "station/event_sink.h"
#include "text/json.h"
#include "web/client_activity.h"
#include "web/client_budget.h"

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

    // `waker` is called once after each armed try_next that found nothing,
    // when the next text or the close arrives, on the emitting thread. It
    // may run while the hub's list of subscribers is locked, so it must be
    // quick and must not call into the hub. `dropped` is called the same
    // way (or from a thread reserving bytes in the budget), once, when the
    // budget ends the subscription because its browser takes nothing while
    // what clients hold is over the budget (the session is then to end at
    // once, whatever it is doing).
    // `capacity` texts and `byte_room` bytes of text at most wait; the newest
    // text always waits, however large.
    HubSubscription(std::size_t capacity, std::size_t byte_room, std::function<void()> waker,
                    std::function<void()> dropped = {})
        : capacity_(capacity), byte_room_(byte_room), waker_(std::move(waker)), dropped_(std::move(dropped)) {}

    // The next item, or nothing when the queue is empty; then, when `arm`,
    // the waker is called once something arrives.
    std::optional<Item> try_next(bool arm = false);
    // Whether try_next would answer something now (a text, a lag report or
    // the end), without taking it.
    bool has_waiting();
    // Ends the subscription for both sides; later try_next answers Closed.
    void close();
    // The bytes of the texts waiting.
    std::size_t waiting_bytes();
    // The bytes of the frames the session has taken on and not yet sent
    // (texts taken from here, its snapshot): its part of the budget is those
    // and the texts still waiting.
    void hold(std::size_t bytes);

private:
    friend class WebHub;
    // Called by the hub; true when the waker is to be called.
    bool push(const std::shared_ptr<const std::string>& text);
    // Under the lock: its part of the budget follows what waits and is held.
    void note_held();
    // Unsubscribed: its session is ending, and what it holds goes with it.
    void leave_budget();
    // Ends the subscription and lets go of what waits; true when it was open
    // (`dropped_` is then called).
    bool drop();

    std::mutex mutex_;
    const std::size_t capacity_;
    const std::size_t byte_room_;
    const std::function<void()> waker_;
    const std::function<void()> dropped_;
    ClientBudget::HolderPtr holder_;  // set by the hub before it sends anything
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queued_bytes_ = 0;
    std::size_t held_bytes_ = 0;
    std::uint64_t missed_ = 0;
    bool closed_ = false;
    bool armed_ = false;
};

class WebHub {
public:
    // The replay: the newest 400 texts that together fit in 8 MiB (a text
    // larger than that is sent live but never kept). A snapshot, and so
    // "/api/state", holds no more.
    static constexpr std::size_t replay_room = 400;
    static constexpr std::size_t replay_byte_room = 8 * 1024 * 1024;
    // Each session's queue: what a browser that stopped reading can hold.
    static constexpr std::size_t queue_capacity = 512;
    static constexpr std::size_t queue_byte_room = 4 * 1024 * 1024;
    // What clients may hold in the whole program (client_budget.h): of the
    // event texts, those the replay has let go of that some browser has not
    // been sent yet (its queue, its snapshot, its writes); and the requests
    // being read and answers being written.
    static constexpr std::size_t default_client_budget = 64 * 1024 * 1024;

    explicit WebHub(std::size_t client_budget = default_client_budget);
    ~WebHub();
    WebHub(const WebHub&) = delete;
    WebHub& operator=(const WebHub&) = delete;

    // Wraps the event as {"event", "payload"}, keeps it for replay and sends
    // its compact text to every subscriber. Never fails, never waits.
    void broadcast(std::string_view event, const Json& payload) noexcept;
    // The same with the payload already in its wire form (compact, keys in
    // byte order), as EventSink::emit_text hands it over.
    void broadcast_text(std::string_view event, std::string_view payload_text) noexcept;
    // The same with the payload not yet written (EventSink::emit_deferred):
    // written once, for the subscribers when there are any, else at the
    // first snapshot that holds it.
    void broadcast_deferred(std::string_view event, DeferredPayloadPtr payload) noexcept;

    // Receives every text broadcast from now on. Pair with unsubscribe.
    // `activity`: whether its browser takes what it is sent.
    std::shared_ptr<HubSubscription> subscribe(std::function<void()> waker = {}, std::function<void()> dropped = {},
                                               std::shared_ptr<const ClientActivity> activity = nullptr);
    void unsubscribe(const std::shared_ptr<HubSubscription>& subscription);

    using Text = std::shared_ptr<const std::string>;
    // The kept envelope texts, oldest first; those not yet written are
    // written here, once, and shared from then on.
    std::vector<Text> replay_snapshot() const;
    // The same with the replay's version, which changes with every text
    // kept: two copies of one version hold the same texts.
    std::pair<std::uint64_t, std::vector<Text>> replay_with_version() const;
    std::uint64_t replay_version() const;

    // The bytes of every event text alive, wherever it is held.
    std::size_t text_bytes_alive() const { return alive_->load(); }

    // The budget of everything web mode holds for its clients.
    ClientBudget& budget() const { return *budget_; }

private:
    class Event;  // one event as the hub holds it: its text, or its payload until first read
    // A kept event and the bytes the replay counts for it: its text's size,
    // or while it is not written a bound of that size (`exact` false).
    struct Kept {
        std::shared_ptr<Event> event;
        std::size_t bytes = 0;
        bool exact = false;
    };
    void publish(const std::shared_ptr<Event>& event);
    void keep(const std::shared_ptr<Event>& event, std::size_t bytes, bool exact);

    // Counted by every text the hub makes, for as long as it lives.
    std::shared_ptr<std::atomic<std::size_t>> alive_;
    // replay_bytes_, read without the lock (also by the budget).
    std::shared_ptr<std::atomic<std::size_t>> kept_bytes_;
    std::shared_ptr<ClientBudget> budget_;
    mutable std::mutex replay_mutex_;
    std::deque<Kept> replay_;
    std::size_t replay_bytes_ = 0;
    std::uint64_t replay_version_ = 0;
    std::mutex subscribers_mutex_;
    std::vector<std::shared_ptr<HubSubscription>> subscribers_;
    std::atomic<std::size_t> subscriber_count_{0};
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
    void emit_deferred(std::string_view event, DeferredPayloadPtr payload) noexcept override {
        hub_->broadcast_deferred(event, std::move(payload));
    }

private:
    WebHubPtr hub_;
};

// The lag notice a session sends its own browser.
std::string fell_behind_notice(std::uint64_t missed);

}  // namespace vyr
