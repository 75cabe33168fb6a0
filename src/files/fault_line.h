#pragma once
// A log line that a lasting fault would otherwise repeat at every frame or
// command that meets it (a repair that cannot be written, settings that
// cannot be read, a save to a full disk): written when the fault is first
// met, again at most once a minute while it lasts, and at once when it is
// met after it ended. Each place that writes such lines keeps one of these.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// How often a line is repeated while its fault lasts.
inline constexpr std::chrono::seconds kFaultLineRepeat{60};

class FaultLine {
public:
    using Clock = std::chrono::steady_clock;

    FaultLine();
    ~FaultLine();
    FaultLine(const FaultLine&) = delete;
    FaultLine& operator=(const FaultLine&) = delete;

    // Whether `line` is to be written now; when it is, it counts as written
    // at `now`. Each text has its own minute, so two faults met in turn are
    // each written once.
    bool due(std::string_view line, Clock::time_point now = Clock::now());
    // The fault is over (the write it hindered worked): every line is
    // written at once when it is met again.
    void ended();

private:
    // The texts kept at most; the oldest gives way, and is written again
    // when it comes back.
    static constexpr std::size_t kKept = 8;
    struct Written {
        std::string line;
        Clock::time_point at;
    };
    std::mutex mutex_;
    std::vector<Written> written_;
};

namespace testing_only {
// Ends every fault's episode, so one test's faults are not taken for the
// next one's.
void end_fault_lines();
}  // namespace testing_only

}  // namespace vyr
