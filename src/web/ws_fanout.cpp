#include "web/ws_fanout.h"

#include <boost/asio/post.hpp>

namespace vyr {

void WsFanout::mark(const std::weak_ptr<FanoutTarget>& target) {
    // A session that is gone is not worth a job: this also keeps the hub's
    // closing of leftover subscriptions at shutdown from posting anything.
    if (target.expired()) return;
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(target);
        if (std::exchange(scheduled_, true)) return;
    }
    boost::asio::post(executor_, [self = shared_from_this()] { self->run(); });
}

void WsFanout::run() {
    std::vector<std::weak_ptr<FanoutTarget>> ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(ready_);
        scheduled_ = false;
    }
    for (const auto& weak : ready)
        if (auto target = weak.lock()) target->send_waiting();
}

}  // namespace vyr
