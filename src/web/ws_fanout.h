#pragma once
// The hand-off from the hub to the WebSocket sessions. An event wakes no
// session one by one: the hub notes every session that was waiting for it
// here, and one job on the runtime sends to all of them, so an event costs
// one hand-off however many browsers watch. Events raised while the job
// waits (a TNC read of many frames) leave together in each session's write.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace vyr {

// A session the fan-out sends for.
class FanoutTarget {
public:
    virtual ~FanoutTarget() = default;
    // Sends what waits for this session, when it is its turn to send.
    virtual void send_waiting() = 0;
};

class WsFanout : public std::enable_shared_from_this<WsFanout> {
public:
    explicit WsFanout(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    // Any thread, any lock but this one's held: `target` has something to
    // send. Never waits; a target already gone is skipped.
    void mark(const std::weak_ptr<FanoutTarget>& target);

private:
    void run();

    boost::asio::any_io_executor executor_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<FanoutTarget>> ready_;
    bool scheduled_ = false;
};

}  // namespace vyr
