/*
 * Decides whether a fault's log line is due by comparing its text with those the object remembers.
 * Objects also enroll in a process-wide registry for life, so one call can end every episode.
 */
#include "files/fault_line.h"

#include <algorithm>

namespace vyr {
namespace {

// Every FaultLine of the process, for the tests' reset.
struct FaultLineRegistry {
    std::mutex mutex;
    std::vector<FaultLine*> lines;
};

FaultLineRegistry& fault_lines() {
    static FaultLineRegistry* const r = new FaultLineRegistry;  // never destroyed: static FaultLines leave it at exit
    return *r;
}

}  // namespace

FaultLine::FaultLine() {
    auto& r = fault_lines();
    std::lock_guard lock(r.mutex);
    r.lines.push_back(this);
}

FaultLine::~FaultLine() {
    auto& r = fault_lines();
    std::lock_guard lock(r.mutex);
    std::erase(r.lines, this);
}

bool FaultLine::due(std::string_view line, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(written_.begin(), written_.end(), [&](const Written& w) { return w.line == line; });
    if (found != written_.end()) {
        // A refusal leaves the stored time alone: written at 0 s, a line is refused at 59 s and
        // due at 60 s. A `now` before the stored time is due too.
        if (now >= found->at && now - found->at < kFaultLineRepeat) return false;
        found->at = now;
        return true;
    }
    if (written_.size() >= kKept)
        written_.erase(std::min_element(written_.begin(), written_.end(),
                                        [](const Written& a, const Written& b) { return a.at < b.at; }));
    written_.push_back({std::string(line), now});
    return true;
}

void FaultLine::ended() {
    std::lock_guard lock(mutex_);
    written_.clear();
}

namespace testing_only {
void end_fault_lines() {
    auto& r = fault_lines();
    std::lock_guard lock(r.mutex);
    // Holding the registry lock throughout keeps destructors from removing a line mid-loop; lock
    // order is registry, then line.
    for (auto* line : r.lines) line->ended();
}
}  // namespace testing_only

}  // namespace vyr
