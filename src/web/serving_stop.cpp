/*
 * Holds the callbacks of listed things and the count of requests still being answered under one
 * mutex. begin() sets the flag that makes take() refuse and list() store nothing, then runs the
 * callbacks it took out; wait_answered() sleeps until the count is zero. As take() tests the flag
 * and raises the count under the same lock, no request can join the count once the flag is set.
 */
#include "web/serving_stop.h"

#include <vector>

namespace vyr {

ServingStop::Listing::~Listing() {
    std::lock_guard lock(stop_.mutex_);
    stop_.listed_.erase(key_);
}

ServingStop::Listing ServingStop::list(std::function<void()> at_stop) {
    std::lock_guard lock(mutex_);
    const auto key = next_key_++;
    // A late caller still gets a key, but one with no entry, so its Listing erases nothing.
    if (!stopping_) listed_.emplace(key, std::move(at_stop));
    return Listing(*this, key);
}

ServingStop::Answer::~Answer() { answered(); }

ServingStop::Answer& ServingStop::Answer::operator=(Answer&& other) noexcept {
    if (this != &other) {
        answered();
        stop_ = std::exchange(other.stop_, nullptr);
    }
    return *this;
}

void ServingStop::Answer::answered() {
    if (!stop_) return;
    std::lock_guard lock(stop_->mutex_);
    // With three requests taken the count goes 2, 1, 0, and the third answer alone wakes the
    // waiter.
    if (--stop_->answering_ == 0) stop_->all_answered_.notify_all();
    stop_ = nullptr;
}

std::optional<ServingStop::Answer> ServingStop::take() {
    std::lock_guard lock(mutex_);
    if (stopping_) return std::nullopt;
    ++answering_;
    return std::optional<Answer>(std::in_place, *this);
}

bool ServingStop::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void ServingStop::begin() {
    std::vector<std::function<void()>> ends;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [key, end] : listed_) ends.push_back(std::move(end));
        listed_.clear();
    }
    // Outside the lock: a connection that ends meanwhile unlists itself.
    for (const auto& end : ends) end();
}

bool ServingStop::wait_answered(std::chrono::steady_clock::duration most) {
    std::unique_lock lock(mutex_);
    return all_answered_.wait_for(lock, most, [this] { return answering_ == 0; });
}

}  // namespace vyr
