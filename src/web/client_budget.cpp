#include "web/client_budget.h"

#include <algorithm>

namespace vyr {

ClientBudget::ClientBudget(std::size_t total, std::function<std::size_t()> shared_cost)
    : total_(total), shared_cost_(std::move(shared_cost)) {}

ClientBudget::HolderPtr ClientBudget::holder(std::function<void()> give_way,
                                             std::shared_ptr<const ClientActivity> activity) {
    auto made = std::make_shared<Holder>(shared_from_this(), std::move(give_way), std::move(activity));
    std::lock_guard lock(mutex_);
    made->at_ = holders_.insert(holders_.end(), made.get());
    return made;
}

void ClientBudget::on_given_back(std::function<void()> give_back) {
    std::lock_guard lock(mutex_);
    give_back_ = std::move(give_back);
}

std::size_t ClientBudget::shared_now() const { return shared_cost_ ? shared_cost_() : 0; }

std::size_t ClientBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_locked();
}

std::size_t ClientBudget::in_use_locked() const {
    // What clients told to give way still hold counts as gone: it goes
    // with them. Their shared bytes are counted in full, more than they
    // cost beyond the replay, so for that moment the budget may look
    // emptier than it is; the next look after they are gone is exact.
    std::size_t leaving = 0;
    for (const Holder* h : leaving_) leaving += h->bytes();
    const std::size_t held = own_bytes_.load(std::memory_order_relaxed) + shared_now();
    return held > leaving ? held - leaving : 0;
}

bool ClientBudget::over() const {
    // Without the lock while nobody is leaving: the emitters ask after
    // every event.
    if (leaving_count_.load(std::memory_order_relaxed) == 0)
        return own_bytes_.load(std::memory_order_relaxed) + shared_now() > total_;
    std::lock_guard lock(mutex_);
    return in_use_locked() > total_;
}

void ClientBudget::settle() {
    std::vector<std::function<void()>> give_ways;
    std::function<void()> give_back;
    {
        std::lock_guard lock(mutex_);
        const auto usage = in_use_locked();
        if (usage > total_) give_ways = send_away(choose(usage - total_, nullptr));
        give_back = came_back();
    }
    call(give_ways, give_back);
}

bool ClientBudget::reserve(Holder& holder, std::size_t bytes, bool anyway) {
    std::vector<std::function<void()>> give_ways;
    std::function<void()> give_back;
    {
        std::lock_guard lock(mutex_);
        if (bytes > holder.own_) {
            const std::size_t more = bytes - holder.own_;
            const std::size_t usage = in_use_locked() + more;
            if (usage > total_) {
                const auto choice = choose(usage - total_, &holder);
                if (choice.bytes < usage - total_ && !anyway) return false;
                give_ways = send_away(choice);
            }
            own_bytes_.fetch_add(more, std::memory_order_relaxed);
        } else {
            own_bytes_.fetch_sub(holder.own_ - bytes, std::memory_order_relaxed);
        }
        holder.own_ = bytes;
        give_back = came_back();
    }
    call(give_ways, give_back);
    return true;
}

void ClientBudget::release(Holder& holder) {
    std::function<void()> give_back;
    {
        std::lock_guard lock(mutex_);
        holders_.erase(holder.at_);
        if (holder.leaving_) {
            std::erase(leaving_, &holder);
            leaving_count_.store(leaving_.size(), std::memory_order_relaxed);
        }
        own_bytes_.fetch_sub(holder.own_, std::memory_order_relaxed);
        holder.own_ = 0;
        give_back = came_back();
    }
    call({}, give_back);
}

ClientBudget::Choice ClientBudget::choose(std::size_t needed, const Holder* asking) const {
    using State = ClientActivity::State;
    const auto now = ClientActivity::Clock::now();
    // The still first, then those that have shown no pace yet (starting to
    // move, or unproven); each the largest first. Among the latter, bytes
    // decide rather than when they came: what a budget over its bound needs
    // is room, and the newest streams hold the replay's own texts, which
    // cost nothing beyond it, so sending them away first would free little.
    std::vector<Holder*> still, unshown;
    for (Holder* h : holders_) {
        if (h == asking || h->leaving_ || !h->give_way_ || h->bytes() == 0) continue;
        const auto state = h->activity_ ? h->activity_->state(now) : State::Still;
        if (state != State::Taking) (state == State::Still ? still : unshown).push_back(h);
    }
    const auto largest_first = [](const Holder* a, const Holder* b) { return a->bytes() > b->bytes(); };
    std::sort(still.begin(), still.end(), largest_first);
    std::sort(unshown.begin(), unshown.end(), largest_first);
    Choice choice;
    for (const auto* line : {&still, &unshown})
        for (Holder* h : *line) {
            if (choice.bytes >= needed) return choice;
            choice.holders.push_back(h);
            choice.bytes += h->bytes();
        }
    return choice;
}

std::vector<std::function<void()>> ClientBudget::send_away(const Choice& choice) {
    std::vector<std::function<void()>> give_ways;
    for (Holder* h : choice.holders) {
        h->leaving_ = true;
        leaving_.push_back(h);
        give_ways.push_back(h->give_way_);
    }
    leaving_count_.store(leaving_.size(), std::memory_order_relaxed);
    return give_ways;
}

std::function<void()> ClientBudget::came_back() {
    // Everything still held, also by clients told to give way: their bytes
    // come back when they are gone, not when they are told.
    const std::size_t held = own_bytes_.load(std::memory_order_relaxed) + shared_now();
    if (held >= high_) {
        high_ = held;
        return {};
    }
    const bool burst_back = high_ - held >= give_back_step;
    const bool idle_again = held <= idle_bytes && high_ - held >= give_back_step / 4;
    if (!burst_back && !idle_again) return {};
    high_ = held;
    return give_back_;
}

void ClientBudget::call(const std::vector<std::function<void()>>& give_ways, const std::function<void()>& give_back) {
    for (const auto& give_way : give_ways) give_way();
    if (give_back) give_back();
}

}  // namespace vyr
