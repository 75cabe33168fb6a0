#pragma once
// A stand-in for the system's name look-up, so a name whose DNS server never
// answers needs no real DNS: a look-up of a name told to hang waits until the
// test releases it (the destructor does, and waits until every look-up
// thread has ended), or at most 20 s, so that a dial that wrongly waits for
// its look-up fails its test instead of hanging it. Every other name is
// found at 127.0.0.1.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "station/name_lookup.h"
#include "support/await_on.h"

namespace vyr::test {

class FakeNameLookup {
public:
    explicit FakeNameLookup(std::string hanging_name) : state_(std::make_shared<State>()) {
        state_->hanging_name = std::move(hanging_name);
    }
    ~FakeNameLookup() {
        release();
        wait_until([] { return PendingLookup::running() == 0; }, std::chrono::seconds(10));
    }
    FakeNameLookup(const FakeNameLookup&) = delete;
    FakeNameLookup& operator=(const FakeNameLookup&) = delete;

    // The look-up function to hand to the dial. A released hanging name
    // answers the resolver's text of a failed look-up.
    NameLookup function() const {
        return [state = state_](const std::string& host, const std::string& port) -> NameLookupResult {
            std::unique_lock lock(state->mutex);
            state->asked.push_back(host);
            if (host == state->hanging_name) {
                ++state->hanging;
                state->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state->released; });
                --state->hanging;
                return std::string("failed to lookup address information: Temporary failure in name resolution");
            }
            return std::vector<boost::asio::ip::tcp::endpoint>{
                {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoul(port))}};
        };
    }

    // The look-ups of the hanging name waiting now.
    int hanging() const {
        std::lock_guard lock(state_->mutex);
        return state_->hanging;
    }
    // Every name asked, in order.
    std::vector<std::string> asked() const {
        std::lock_guard lock(state_->mutex);
        return state_->asked;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    // Shared with the look-up threads, which may outlive their dials.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string hanging_name;
        std::vector<std::string> asked;
        int hanging = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace vyr::test
