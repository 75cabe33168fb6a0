#pragma once
// The main window's geometry between runs, as plain decisions the window
// code carries out: what to restore at start-up and what to keep at close.
// All values are physical pixels of the window's outer frame (title bar and
// borders included), the same measure in which they are stored, so a
// restored window has the size it had when it was closed.
#include <cstdint>
#include <optional>
#include <vector>

#include "files/settings.h"

namespace vyr {

struct MonitorArea {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

struct OuterSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const OuterSize&) const = default;
};

struct OuterPosition {
    std::int32_t x = 0, y = 0;
    bool operator==(const OuterPosition&) const = default;
};

struct RestorePlan {
    std::optional<OuterSize> size;          // apply this outer size
    std::optional<OuterPosition> position;  // then move the frame here
    bool centre = false;                    // no usable saved size: keep the centred default
    bool maximize = false;
    bool operator==(const RestorePlan&) const = default;
};

// From the stored record and the monitors as the system lists them; with no
// monitor list, nothing is placed but size and maximized still apply.
RestorePlan plan_window_restore(const AppSettings& settings, const std::optional<std::vector<MonitorArea>>& monitors);

// True when the 120 x 80 box at the position overlaps the monitor (touching
// an edge does not count).
bool position_on_monitor(OuterPosition position, const MonitorArea& monitor);

// What the window reported when asked to close; a request that failed is empty.
struct CloseReport {
    std::optional<bool> visible;
    std::optional<bool> maximized;
    std::optional<OuterSize> size;
    std::optional<OuterPosition> position;
};

struct StoredGeometry {
    OuterSize size;
    OuterPosition position;
    bool maximized = false;
    bool operator==(const StoredGeometry&) const = default;
};

// The geometry worth keeping at close, or nothing (hidden window, a failed
// request, or smaller than 400 x 300: a minimised window can report 0 x 0).
std::optional<StoredGeometry> geometry_to_store(const CloseReport& report);

// Writes the geometry into the stored settings record; when no record can be
// loaded nothing is written. Nothing, or the save's error text, which the
// settings log tells too ("window geometry not saved: ...").
std::optional<std::string> store_window_geometry(const StoredGeometry& geometry);

}  // namespace vyr
