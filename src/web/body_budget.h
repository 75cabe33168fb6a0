#pragma once
// The memory that request bodies being read may take, shared by every
// connection. Each body is limited on its own, but many connections each
// holding a body just under its limit added up to hundreds of megabytes; a
// body is read only once its declared size (the whole limit when it is sent
// in chunks) is granted here, and a request that finds the budget taken is
// answered 503 at once instead of waiting on others' uploads.
#include <cstddef>
#include <memory>
#include <mutex>

namespace vyr {

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
public:
    // Returns its bytes to the budget when dropped.
    class Grant {
    public:
        Grant(std::shared_ptr<BodyBudget> owner, std::size_t bytes) : owner_(std::move(owner)), bytes_(bytes) {}
        ~Grant() { owner_->give_back(bytes_); }
        Grant(const Grant&) = delete;
        Grant& operator=(const Grant&) = delete;

    private:
        std::shared_ptr<BodyBudget> owner_;
        std::size_t bytes_;
    };

    explicit BodyBudget(std::size_t bytes) : total_(bytes) {}

    // `bytes` of the budget, or nothing when they are not free now.
    std::unique_ptr<Grant> take(std::size_t bytes);
    std::size_t in_use() const;

private:
    void give_back(std::size_t bytes);

    const std::size_t total_;
    mutable std::mutex mutex_;
    std::size_t used_ = 0;
};

}  // namespace vyr
