#pragma once
// How many sockets web mode may hold at once. Every descriptor the server
// takes comes out of the process's limit, which the TNC links, the daily
// logs and the data files need too; a server that let clients take them all
// left a received frame unlogged and the station unreachable. So clients
// get a fixed share of the limit, browsers' WebSockets a part of that
// share, and a client that arrives when the share is used up takes the
// place of the connection that has waited longest for a request (a browser
// simply opens a new one) or, when none is waiting, is told 503.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "web/client_activity.h"

namespace vyr {

struct ConnectionCaps {
    std::size_t connections = 0;  // sockets of clients, WebSockets included
    std::size_t websockets = 0;   // of those, event streams
    std::size_t opening = 0;      // of those, streams whose snapshot is not yet written
};

// The caps for a descriptor limit: a reserve of a quarter of the limit (at
// least 64, at most 1,024) stays with the station, the rest goes to
// clients up to a fixed ceiling; event streams get at most half of it, and
// at most 16 of them may be opening at once (each may hold a snapshot of up
// to 8 MiB until its browser takes it).
ConnectionCaps caps_for_descriptor_limit(std::uint64_t limit);

// Raises the process's soft descriptor limit to its hard limit (the default
// soft limit, often 1,024, is what a few hundred idle clients exhausted).
void raise_descriptor_limit();
// The soft descriptor limit in force.
std::uint64_t descriptor_limit();

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
public:
    class Slot;
    using SlotPtr = std::shared_ptr<Slot>;

    explicit ConnectionSlots(ConnectionCaps caps) : caps_(caps) {}
    const ConnectionCaps& caps() const { return caps_; }

    // A slot for a connection just accepted, or nothing when every slot is
    // busy (the caller answers 503 and closes). When every slot is taken
    // but some connection waits for a request, the one that has waited
    // longest is told to close (its `evict`, called here, under no lock of
    // the caller's) and the new one gets a slot.
    SlotPtr admit();

    // The connection waits for its next request; `evict` closes it (from
    // any thread; it must hand the work to the connection's own strand).
    void wait_for_request(Slot& slot, std::function<void()> evict);
    // The request has arrived. False when the connection was told to close
    // meanwhile: it answers this request and then closes.
    bool request_arrived(Slot& slot);

    // The connection becomes an event stream; `evict` ends it (from any
    // thread; it must hand the work to the stream's own strand). A new
    // stream counts as opening and as silent until it answers its first
    // ping. When as many are opening as may, one of those opening gives way
    // (its `evict` is called here); else, when the streams' cap is reached,
    // one of those silent does; see first_to_give_way for which. Never one
    // whose browser is taking what it is sent (`activity`; a browser on a
    // slow link reading its snapshot is opening, and silent, for a long
    // time). False when none may give way: the caller refuses (503) and
    // closes, before upgrading.
    bool become_websocket(Slot& slot, std::function<void()> evict,
                          std::shared_ptr<const ClientActivity> activity = nullptr);
    // The stream's snapshot is written whole: it no longer counts as opening.
    void stream_opened(Slot& slot);
    // The stream was sent a ping it has not answered; it is silent from now
    // on unless it already was.
    void stream_silent(Slot& slot);
    // It answered: it is not silent (nor opening) any more.
    void stream_answered(Slot& slot);

    // A refusal being written: bounded so that refusing costs few
    // descriptors however many clients arrive. False: close at once.
    bool begin_refusal();
    void end_refusal();

    std::size_t open_count() const;

private:
    void release(Slot& slot);
    // Under the lock: the stream of `list` (longest in line first) that gives
    // way, none when all are taking. Until its first step a browser on a
    // slow link shows nothing a stream that never reads does not
    // (ClientActivity::State::Unproven), so only its place in line can keep
    // it through a crowd; in turn:
    // - the first that is still: it had its chance and took nothing;
    // - the newest unproven after the first `kept` (half the cap): those that
    //   came first keep their place through their first stretch, and a
    //   crowd gives way from its newest end;
    // - the first only starting to move (just arrived): a browser that
    //   arrives among a crowd and reads at once keeps its place while it
    //   shows its pace, since the crowd's unproven go first;
    // - the newest of the first `kept`.
    // A stream that has answered a ping joined the line at its latest ping,
    // and between pings a browser that reads moves only when its socket
    // fills, so it looks still: it goes in its place in line, but last when
    // one that has shown nothing yet stands ahead of it.
    static Slot* first_to_give_way(const std::list<Slot*>& list, std::size_t kept);
    // Under the lock: `victim` gives way to a new stream.
    std::function<void()> evict_stream(Slot& victim);
    void leave_list(std::list<Slot*>& list, bool& in, std::list<Slot*>::iterator at);

    const ConnectionCaps caps_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;      // slots handed out and not yet released
    std::size_t leaving_ = 0;   // of those, told to close and not yet gone
    std::size_t websockets_ = 0;
    std::size_t streams_leaving_ = 0;  // of those, told to give way and not yet gone
    std::size_t refusing_ = 0;
    std::list<Slot*> waiting_;  // connections waiting for a request, longest first
    std::list<Slot*> opening_;  // streams whose snapshot is not yet written, longest first
    std::list<Slot*> silent_;   // streams with a ping unanswered, silent longest first
};

class ConnectionSlots::Slot {
public:
    explicit Slot(std::shared_ptr<ConnectionSlots> owner) : owner_(std::move(owner)) {}
    ~Slot() { owner_->release(*this); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ConnectionSlots& owner() const { return *owner_; }

private:
    friend class ConnectionSlots;
    std::shared_ptr<ConnectionSlots> owner_;
    // All guarded by the owner's mutex.
    bool waiting_ = false;
    std::list<Slot*>::iterator waiting_at_;
    std::function<void()> evict_;
    bool told_to_close_ = false;
    bool websocket_ = false;
    // The event stream's state, when it is one.
    std::function<void()> end_stream_;
    std::shared_ptr<const ClientActivity> activity_;
    bool stream_leaving_ = false;
    bool answered_ = false;  // it has answered a ping
    bool opening_ = false;
    std::list<Slot*>::iterator opening_at_;
    bool silent_ = false;
    std::list<Slot*>::iterator silent_at_;
};

}  // namespace vyr
