/*
 * Counts the bytes handed out under a mutex; dropping a Grant takes its bytes off the count again.
 */
#include "web/body_budget.h"

namespace vyr {

std::unique_ptr<BodyBudget::Grant> BodyBudget::take(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        // Compared by subtraction, because used_ + bytes could wrap around for a huge request.
        if (bytes > total_ - used_) return nullptr;
        used_ += bytes;
    }
    return std::make_unique<Grant>(shared_from_this(), bytes);
}

std::size_t BodyBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return used_;
}

void BodyBudget::give_back(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
}

}  // namespace vyr
