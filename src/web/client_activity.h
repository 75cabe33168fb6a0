#pragma once
// How a client moves bytes (takes what is written to it, or sends its
// request) and when, which tells whether it is taking what it is sent.
// Written by whoever moves the client's bytes and read by whoever may make
// it give way (its place among the connections, the budget of what clients
// hold), from any thread.
#include <atomic>
#include <chrono>
#include <limits>

namespace vyr {

class ClientActivity {
public:
    using Clock = std::chrono::steady_clock;
    // A client is taking when it has been moving bytes for at least this
    // long, with no pause as long, and still is. What its system's buffers
    // take when it arrives (a burst of a few milliseconds) does not make it
    // one. The sockets wake their writer each time a client has taken
    // another 32 KiB (TCP_NOTSENT_LOWAT), so one reading at 300 KB/s moves
    // about every tenth of a second.
    static constexpr auto taking_window = std::chrono::milliseconds(250);

    enum class State {
        Still,     // no byte moved within the window: the first to give way
        Starting,  // moving, but not for the whole window yet: a client just
                   // begun, or one whose buffers are filling as it arrives
        Taking,    // never gives way
    };

    void moved(Clock::time_point at = Clock::now()) noexcept {
        const auto now = at.time_since_epoch().count();
        const auto last = last_.exchange(now, std::memory_order_relaxed);
        if (last == never || now - last >= window_ticks) run_since_.store(now, std::memory_order_relaxed);
    }
    State state(Clock::time_point at = Clock::now()) const noexcept {
        const auto last = last_.load(std::memory_order_relaxed);
        if (last == never || at.time_since_epoch().count() - last >= window_ticks) return State::Still;
        return last - run_since_.load(std::memory_order_relaxed) >= window_ticks ? State::Taking : State::Starting;
    }

private:
    static constexpr Clock::rep never = std::numeric_limits<Clock::rep>::min();
    static constexpr Clock::rep window_ticks = std::chrono::duration_cast<Clock::duration>(taking_window).count();
    std::atomic<Clock::rep> last_{never};
    std::atomic<Clock::rep> run_since_{never};
};

}  // namespace vyr
