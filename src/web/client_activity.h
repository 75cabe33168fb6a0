#pragma once
// How a client moves bytes (takes what is written to it, or sends its
// request) and when, which tells whether it is taking what it is sent.
// Written by whoever moves the client's bytes and read by whoever may make
// it give way (its place among the connections, the budget of what clients
// hold), from any thread.
//
// A client on a slow link moves in steps far apart: its system opens its
// receive window again only once a good part of its buffer is free (a
// 64 KiB buffer read at 100 KB/s: about 93 KB each second, at 30 KB/s each
// three seconds), and the sender's system sees nothing of it in between,
// so neither do we. So a client's own pauses tell how long a pause may be
// before it counts as still: three times the longest it has made while
// moving, however long that is up to `longest_pause`. A client that moved
// only in the burst of its arrival has shown no pace yet: until its next
// move, which shows it, it is unproven, not still, for up to
// `longest_pause`. Before its first step (about 130 KB into its stream with
// that buffer: 0.4 s at 300 KB/s, 4.3 s at 30 KB/s) a reader on a slow link
// looks exactly like a client that never reads; whoever makes clients give
// way can tell them apart only by when they came.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

namespace vyr {

class ClientActivity {
public:
    using Clock = std::chrono::steady_clock;
    // A client is taking once its moves span at least this long (what its
    // system's buffers take when it arrives, a burst of a few milliseconds,
    // does not make it one); one taking is still after a pause at least
    // this long when it has shown no slower pace, and one not yet taking is
    // unproven once it has not moved for this long.
    static constexpr auto taking_window = std::chrono::milliseconds(250);
    // The longest pause that may belong to a client's pace: as long as a
    // stream's write waits for a socket that takes nothing before it is
    // reset (WebTimings::stream_stall).
    static constexpr auto longest_pause = std::chrono::seconds(10);
    // A pause counts as still past this many times the longest pause the
    // client made while taking, so a link whose steps vary stays taking.
    static constexpr int pause_margin = 3;

    // Still exactly when its next move would begin anew.
    enum class State {
        Still,     // no byte moved for longer than its pace allows (than
                   // `longest_pause` when it has shown none): the first to give way
        Starting,  // moving, but not for the whole window yet: a client just
                   // begun, or one whose buffers are filling as it arrives
        Unproven,  // moved for less than the window, then nothing for a while:
                   // a reader before its first step, or a client that never reads
        Taking,    // never gives way
    };

    // By one thread at a time (the client's strand).
    void moved(Clock::time_point at = Clock::now()) noexcept {
        const auto now = at.time_since_epoch().count();
        const auto last = last_.exchange(now, std::memory_order_relaxed);
        const auto since = run_since_.load(std::memory_order_relaxed);
        const auto pause = pause_.load(std::memory_order_relaxed);
        if (last == never || now - last >= allowed_pause(last, since, pause)) {
            run_since_.store(now, std::memory_order_relaxed);
            pause_.store(0, std::memory_order_relaxed);
        } else {
            pause_.store(std::max(pause, now - last), std::memory_order_relaxed);
        }
    }
    State state(Clock::time_point at = Clock::now()) const noexcept {
        const auto last = last_.load(std::memory_order_relaxed);
        if (last == never) return State::Still;
        const auto since = run_since_.load(std::memory_order_relaxed);
        const auto quiet = at.time_since_epoch().count() - last;
        if (quiet >= allowed_pause(last, since, pause_.load(std::memory_order_relaxed))) return State::Still;
        if (last - since >= window_ticks) return State::Taking;
        return quiet < window_ticks ? State::Starting : State::Unproven;
    }

private:
    static constexpr Clock::rep never = std::numeric_limits<Clock::rep>::min();
    static constexpr Clock::rep window_ticks = std::chrono::duration_cast<Clock::duration>(taking_window).count();
    static constexpr Clock::rep longest_pause_ticks = std::chrono::duration_cast<Clock::duration>(longest_pause).count();
    static constexpr Clock::rep patience(Clock::rep pause) {
        return std::clamp(pause_margin * pause, window_ticks, longest_pause_ticks);
    }
    // The pause after `last` that ends the run begun at `since`: one already
    // taking that stops for longer than its pace allows begins anew; one
    // that has shown no pace yet may make its first pause as long as a slow
    // link makes it.
    static constexpr Clock::rep allowed_pause(Clock::rep last, Clock::rep since, Clock::rep pause) {
        return last - since >= window_ticks ? patience(pause) : longest_pause_ticks;
    }
    std::atomic<Clock::rep> last_{never};
    std::atomic<Clock::rep> run_since_{never};
    std::atomic<Clock::rep> pause_{0};  // the longest pause of the run so far
};

}  // namespace vyr
