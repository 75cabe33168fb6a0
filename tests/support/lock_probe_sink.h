#pragma once
// An event sink that notes, for every event, whether the watched link's lock
// was held when the event was raised. A second thread tries the lock while
// the emitting thread waits, so the probe never touches a lock it does not
// own. Events raised under the link's lock leave in the order of the link's
// steps; events raised after unlocking can overtake each other.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station/event_sink.h"
#include "station/state.h"

namespace vyr::test {

class LockProbeSink final : public EventSink {
public:
    struct Seen {
        std::string name;
        Json payload;
        bool under_link_lock = false;
    };

    void watch(ConnectionRef cell) {
        std::lock_guard lock(mutex_);
        cell_ = std::move(cell);
    }

    void emit(std::string_view event, const Json& payload) noexcept override {
        ConnectionRef cell;
        {
            std::lock_guard lock(mutex_);
            cell = cell_;
        }
        bool held = false;
        if (cell) {
            std::thread probe([&] {
                if (cell->mutex.try_lock())
                    cell->mutex.unlock();
                else
                    held = true;
            });
            probe.join();
        }
        std::lock_guard lock(mutex_);
        seen_.push_back({std::string(event), payload, held});
    }

    std::vector<Seen> named(std::string_view event) const {
        std::lock_guard lock(mutex_);
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (s.name == event) out.push_back(s);
        return out;
    }

private:
    mutable std::mutex mutex_;
    ConnectionRef cell_;
    std::vector<Seen> seen_;
};

}  // namespace vyr::test
