#pragma once
// Every byte web mode holds for its clients, in one budget: request headers
// and bodies being read, answers being written, and the event texts each
// browser's stream has waiting or is writing. Each client's part is a
// Holder. When what they hold passes the budget, clients that take nothing
// (ClientActivity) give way, the largest holder first, then those that have
// shown no pace yet (starting to move, or unproven); a client that is
// taking what it is sent is never made to. A request that finds no room
// even then is refused before more of it is read; what is already made (an
// answer, an event) is kept, and the others make what room they can.
// Texts that many holders share (the hub's events) are counted once, by
// their owner, which tells the budget what they cost beyond what it keeps
// anyway; a holder names its shared bytes only so that it can be ranked.
// When a burst's bytes have come back, the budget says so (`give_back`),
// so that the memory they took goes back to the system.
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "web/client_activity.h"

namespace vyr {

class ClientBudget : public std::enable_shared_from_this<ClientBudget> {
public:
    class Holder;
    using HolderPtr = std::shared_ptr<Holder>;

    // `give_back` is called each time this much has come back since the
    // last call, and when what is held comes down to what idle clients hold
    // after a quarter of it came back.
    static constexpr std::size_t give_back_step = 16 * 1024 * 1024;
    static constexpr std::size_t idle_bytes = 1024 * 1024;

    // `shared_cost`: what the shared texts cost now (any thread, no lock).
    ClientBudget(std::size_t total, std::function<std::size_t()> shared_cost);

    // A client's part. `give_way` ends the client: called from any thread,
    // under no lock of the budget's, it must hand the work to the client's
    // own strand. `activity`: whether the client is taking.
    HolderPtr holder(std::function<void()> give_way, std::shared_ptr<const ClientActivity> activity);

    // Set once, before clients come: called (any thread, no lock of the
    // budget's) when a burst's bytes have come back.
    void on_given_back(std::function<void()> give_back);

    // Whether what is held passes the budget; then `settle` makes the
    // clients that take nothing give way, the largest first.
    bool over() const;
    void settle();

    // What is held, counting nothing of clients already told to give way.
    std::size_t in_use() const;

private:
    friend class Holder;
    struct Choice {
        std::vector<Holder*> holders;
        std::size_t bytes = 0;
    };

    bool reserve(Holder& holder, std::size_t bytes, bool anyway);
    void release(Holder& holder);
    std::size_t shared_now() const;
    std::size_t in_use_locked() const;
    // Under the lock: the holders that take nothing, the still before those
    // that have shown no pace yet, each the largest first, until they hold
    // `needed` bytes (all of them when they hold less).
    Choice choose(std::size_t needed, const Holder* asking) const;
    // Under the lock: they are told to give way; the calls to make.
    std::vector<std::function<void()>> send_away(const Choice& choice);
    // Under the lock: `give_back` when a burst's bytes have come back.
    std::function<void()> came_back();
    void call(const std::vector<std::function<void()>>& give_ways, const std::function<void()>& give_back);

    const std::size_t total_;
    const std::function<std::size_t()> shared_cost_;
    mutable std::mutex mutex_;
    std::list<Holder*> holders_;
    std::vector<Holder*> leaving_;  // told to give way and not yet gone
    std::atomic<std::size_t> leaving_count_{0};
    std::atomic<std::size_t> own_bytes_{0};  // the holders' own bytes together
    std::size_t high_ = 0;  // the most held since `give_back` was last called
    std::function<void()> give_back_;
};

class ClientBudget::Holder {
public:
    Holder(std::shared_ptr<ClientBudget> owner, std::function<void()> give_way,
           std::shared_ptr<const ClientActivity> activity)
        : owner_(std::move(owner)), give_way_(std::move(give_way)), activity_(std::move(activity)) {}
    ~Holder() { owner_->release(*this); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // The bytes it holds of its own (copies nobody else holds) become
    // `bytes`. Fewer are always granted; more when the budget has room or
    // clients that take nothing make it. False: refused, nothing changed.
    bool reserve(std::size_t bytes) { return owner_->reserve(*this, bytes, false); }
    // The same, for what is already made: granted even when no room is made.
    void reserve_anyway(std::size_t bytes) { owner_->reserve(*this, bytes, true); }
    // The shared bytes it holds (counted by their owner; this ranks it).
    void hold_shared(std::size_t bytes) { shared_.store(bytes, std::memory_order_relaxed); }

private:
    friend class ClientBudget;
    std::size_t bytes() const { return own_ + shared_.load(std::memory_order_relaxed); }

    const std::shared_ptr<ClientBudget> owner_;
    const std::function<void()> give_way_;
    const std::shared_ptr<const ClientActivity> activity_;
    std::atomic<std::size_t> shared_{0};
    // Guarded by the owner's mutex.
    std::size_t own_ = 0;
    std::list<Holder*>::iterator at_;
    bool leaving_ = false;  // told to give way
};

}  // namespace vyr
