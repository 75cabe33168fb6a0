/*
 * Hands out a limited number of connection slots and decides who loses a place when they run out.
 * A slot is counted from admit until its destructor reaches release; in between it may wait for a
 * request or become an event stream, which lists it as opening and silent. One mutex guards these
 * counts and lists. A connection or stream told to go stops counting against its cap at once,
 * through the leaving counters, though its slot is released later.
 */
#include "web/connection_slots.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace vyr {
namespace {

constexpr std::uint64_t reserve_floor = 64;
constexpr std::uint64_t reserve_ceiling = 1024;
constexpr std::uint64_t connection_ceiling = 4096;
constexpr std::uint64_t websocket_ceiling = 1024;
constexpr std::uint64_t connection_floor = 4;
constexpr std::uint64_t opening_ceiling = 16;
// Refusals being written at once; more arrivals are closed without a word.
constexpr std::size_t refusal_ceiling = 32;

}  // namespace

ConnectionCaps caps_for_descriptor_limit(std::uint64_t limit) {
    // A limit of 1024 gives a reserve of 256, then 768 connections, 384 streams and 16 opening.
    const std::uint64_t reserve = std::clamp<std::uint64_t>(limit / 4, reserve_floor, reserve_ceiling);
    // The subtraction is unsigned and would wrap to a huge room. A limit of 40 has reserve 64, so
    // room is 0 and the floor still grants 4 connections, 2 streams and 2 opening.
    const std::uint64_t room = limit > reserve ? limit - reserve : 0;
    const std::uint64_t connections = std::clamp(room, connection_floor, connection_ceiling);
    const std::uint64_t websockets = std::min(connections / 2, websocket_ceiling);
    const std::uint64_t opening = std::min(websockets, opening_ceiling);
    return {static_cast<std::size_t>(connections), static_cast<std::size_t>(websockets),
            static_cast<std::size_t>(opening)};
}

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    // No limit at all: the caps' ceilings apply.
    if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

ConnectionSlots::SlotPtr ConnectionSlots::admit() {
    std::function<void()> evict;
    {
        std::lock_guard lock(mutex_);
        // open_ may pass the cap while evicted connections are still closing: with a cap of 4, one
        // eviction makes it 5 open and 1 leaving, which is full again.
        if (open_ - leaving_ >= caps_.connections) {
            if (waiting_.empty()) return nullptr;
            Slot* oldest = waiting_.front();
            waiting_.pop_front();
            oldest->waiting_ = false;
            oldest->told_to_close_ = true;
            evict = std::move(oldest->evict_);
            ++leaving_;
        }
        ++open_;
    }
    // Called after the lock is dropped, since the mutex is not recursive and the callback may lead
    // back here.
    if (evict) evict();
    return std::make_shared<Slot>(shared_from_this());
}

void ConnectionSlots::wait_for_request(Slot& slot, std::function<void()> evict) {
    std::lock_guard lock(mutex_);
    // A connection told to close must not rejoin the line, or it could be evicted twice and
    // counted twice in leaving_. One already waiting keeps its place and its first callback.
    if (slot.told_to_close_ || slot.waiting_) return;
    slot.evict_ = std::move(evict);
    slot.waiting_ = true;
    slot.waiting_at_ = waiting_.insert(waiting_.end(), &slot);
}

bool ConnectionSlots::request_arrived(Slot& slot) {
    std::lock_guard lock(mutex_);
    if (slot.waiting_) {
        waiting_.erase(slot.waiting_at_);
        slot.waiting_ = false;
        slot.evict_ = nullptr;
    }
    return !slot.told_to_close_;
}

bool ConnectionSlots::become_websocket(Slot& slot, std::function<void()> evict,
                                       std::shared_ptr<const ClientActivity> activity) {
    std::function<void()> evicted;
    {
        std::lock_guard lock(mutex_);
        if (slot.websocket_) return true;
        // A full opening list is dealt with first: its victim leaves the stream count too, so one
        // eviction makes room under both caps.
        const bool opening_full = opening_.size() >= caps_.opening;
        const bool streams_full = websockets_ - streams_leaving_ >= caps_.websockets;
        if (opening_full || streams_full) {
            Slot* victim = opening_full ? first_to_give_way(opening_, caps_.opening / 2)
                                        : first_to_give_way(silent_, caps_.websockets / 2);
            if (!victim) return false;
            evicted = evict_stream(*victim);
        }
        ++websockets_;
        slot.websocket_ = true;
        slot.end_stream_ = std::move(evict);
        slot.activity_ = std::move(activity);
        slot.opening_ = true;
        slot.opening_at_ = opening_.insert(opening_.end(), &slot);
        slot.silent_ = true;
        slot.silent_at_ = silent_.insert(silent_.end(), &slot);
    }
    if (evicted) evicted();
    return true;
}

ConnectionSlots::Slot* ConnectionSlots::first_to_give_way(const std::list<Slot*>& list, std::size_t kept) {
    using State = ClientActivity::State;
    const auto now = ClientActivity::Clock::now();
    Slot* starting = nullptr;
    Slot* newest_kept = nullptr;   // the newest unproven of the first `kept`
    Slot* newest_after = nullptr;  // the newest unproven after them
    Slot* answered = nullptr;      // the first that answered, behind one that has shown nothing
    std::size_t unproven = 0;
    bool unshown_ahead = false;
    for (Slot* slot : list) {
        // A stream without an activity counts as still, so it can be chosen as soon as its turn
        // comes.
        const auto state = slot->activity_ ? slot->activity_->state(now) : State::Still;
        if (state == State::Taking) continue;
        if (slot->answered_) {
            if (!unshown_ahead) return slot;
            if (!answered) answered = slot;
            continue;
        }
        if (state == State::Still) return slot;
        unshown_ahead = true;
        if (state == State::Starting && !starting) starting = slot;
        // Counts unproven streams, not places in line. With kept at 8 and 16 unproven, the ninth
        // onwards land in newest_after, so the sixteenth gives way.
        if (state == State::Unproven) (++unproven <= kept ? newest_kept : newest_after) = slot;
    }
    for (Slot* slot : {newest_after, starting, newest_kept, answered})
        if (slot) return slot;
    return nullptr;
}

// Leaving both lists keeps the victim from being chosen again. The caller runs the returned
// callback once the lock is dropped.
std::function<void()> ConnectionSlots::evict_stream(Slot& victim) {
    leave_list(opening_, victim.opening_, victim.opening_at_);
    leave_list(silent_, victim.silent_, victim.silent_at_);
    victim.stream_leaving_ = true;
    ++streams_leaving_;
    return std::move(victim.end_stream_);
}

// The flag tells whether the iterator is valid; clearing it makes a second call harmless.
void ConnectionSlots::leave_list(std::list<Slot*>& list, bool& in, std::list<Slot*>::iterator at) {
    if (!in) return;
    list.erase(at);
    in = false;
}

void ConnectionSlots::stream_opened(Slot& slot) {
    std::lock_guard lock(mutex_);
    leave_list(opening_, slot.opening_, slot.opening_at_);
}

void ConnectionSlots::stream_silent(Slot& slot) {
    std::lock_guard lock(mutex_);
    // A stream already silent keeps its earlier place, so further unanswered pings do not move it
    // back in line.
    if (!slot.websocket_ || slot.stream_leaving_ || slot.silent_) return;
    slot.silent_ = true;
    slot.silent_at_ = silent_.insert(silent_.end(), &slot);
}

void ConnectionSlots::stream_answered(Slot& slot) {
    std::lock_guard lock(mutex_);
    // Never cleared, so when a later ping lists the stream as silent again, first_to_give_way
    // still treats it as one that has answered.
    slot.answered_ = true;
    leave_list(opening_, slot.opening_, slot.opening_at_);
    leave_list(silent_, slot.silent_, slot.silent_at_);
}

bool ConnectionSlots::begin_refusal() {
    std::lock_guard lock(mutex_);
    // Each true must be matched by one end_refusal, or the count drifts.
    if (refusing_ >= refusal_ceiling) return false;
    ++refusing_;
    return true;
}

void ConnectionSlots::end_refusal() {
    std::lock_guard lock(mutex_);
    --refusing_;
}

std::size_t ConnectionSlots::open_count() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void ConnectionSlots::release(Slot& slot) {
    // Declared before the lock so that they are destroyed after it is released: destroying what a
    // callback captured may run code that needs this mutex.
    std::function<void()> dropped, dropped_stream;
    std::lock_guard lock(mutex_);
    if (slot.waiting_) waiting_.erase(slot.waiting_at_);
    dropped = std::move(slot.evict_);
    dropped_stream = std::move(slot.end_stream_);
    if (slot.told_to_close_) --leaving_;
    if (slot.websocket_) --websockets_;
    if (slot.stream_leaving_) --streams_leaving_;
    leave_list(opening_, slot.opening_, slot.opening_at_);
    leave_list(silent_, slot.silent_, slot.silent_at_);
    --open_;
}

}  // namespace vyr
