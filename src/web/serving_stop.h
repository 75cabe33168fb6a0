#pragma once
// The web server's part of the station's stop (entry/station_stop.h): from
// its start no connection is accepted and no request taken, while the
// requests already taken are answered. Free of the HTTP library, so the
// entry point can hold it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace vyr {

class ServingStop {
public:
    // The listener and each connection are listed while they live, with
    // what ends them at the stop's start: called once, on the stopping
    // thread (never a network thread), it goes itself to where the listed
    // thing runs. Whoever lists checks stopping() right after, since a
    // stop that began before the listing calls nothing.
    class Listing {
    public:
        Listing(ServingStop& stop, std::uint64_t key) : stop_(stop), key_(key) {}
        ~Listing();
        Listing(const Listing&) = delete;
        Listing& operator=(const Listing&) = delete;

    private:
        ServingStop& stop_;
        std::uint64_t key_;
    };
    [[nodiscard]] Listing list(std::function<void()> at_stop);

    // A request taken: the stop waits for its answer while this lives.
    class Answer {
    public:
        explicit Answer(ServingStop& stop) : stop_(&stop) {}
        ~Answer();
        Answer(Answer&& other) noexcept : stop_(std::exchange(other.stop_, nullptr)) {}
        Answer& operator=(Answer&& other) noexcept;
        Answer(const Answer&) = delete;
        Answer& operator=(const Answer&) = delete;

    private:
        void answered();
        ServingStop* stop_;
    };
    // Nothing once the stop has begun: the request is not taken.
    std::optional<Answer> take();

    bool stopping() const;

    // The stop's start: ends everything listed, in the order listed (the
    // listener first, whose end returns once it is closed, so a connect
    // is refused from then on). Once only.
    void begin();
    // Waits at most `most` for the requests taken to be answered; true
    // when none is left.
    bool wait_answered(std::chrono::steady_clock::duration most);

private:
    mutable std::mutex mutex_;
    std::condition_variable all_answered_;
    bool stopping_ = false;
    std::size_t answering_ = 0;
    std::uint64_t next_key_ = 0;
    std::map<std::uint64_t, std::function<void()>> listed_;
};

}  // namespace vyr
