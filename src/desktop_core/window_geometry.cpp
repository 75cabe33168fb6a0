#include "desktop_core/window_geometry.h"

#include "commands/settings_commands.h"
#include "files/daily_log.h"

namespace vyr {
namespace {

constexpr std::uint32_t min_width = 400, max_width = 20000;
constexpr std::uint32_t min_height = 300, max_height = 20000;
// The part of a title bar that must stay reachable for the operator to grab.
constexpr std::int64_t grab_width = 120, grab_height = 80;

}  // namespace

bool position_on_monitor(OuterPosition p, const MonitorArea& m) {
    // 64-bit sums: a stored position near the 32-bit limits must not wrap
    // onto a monitor.
    return std::int64_t{m.x} < p.x + grab_width && std::int64_t{p.x} < std::int64_t{m.x} + m.width &&
           std::int64_t{m.y} < p.y + grab_height && std::int64_t{p.y} < std::int64_t{m.y} + m.height;
}

RestorePlan plan_window_restore(const AppSettings& s, const std::optional<std::vector<MonitorArea>>& monitors) {
    RestorePlan plan;
    plan.maximize = s.windowMaximized.value_or(false);
    const bool size_usable = s.windowWidth && s.windowHeight && *s.windowWidth >= min_width &&
                             *s.windowWidth <= max_width && *s.windowHeight >= min_height &&
                             *s.windowHeight <= max_height;
    if (!size_usable) {
        plan.centre = true;
        return plan;
    }
    if (!plan.maximize) plan.size = OuterSize{*s.windowWidth, *s.windowHeight};
    if (s.windowX && s.windowY && monitors) {
        const OuterPosition p{*s.windowX, *s.windowY};
        for (const auto& m : *monitors) {
            if (position_on_monitor(p, m)) {
                plan.position = p;
                break;
            }
        }
    }
    return plan;
}

std::optional<StoredGeometry> geometry_to_store(const CloseReport& r) {
    if (!r.visible || !*r.visible) return std::nullopt;
    if (!r.size || r.size->width < min_width || r.size->height < min_height) return std::nullopt;
    if (!r.position) return std::nullopt;
    return StoredGeometry{*r.size, *r.position, r.maximized.value_or(false)};
}

std::optional<std::string> store_window_geometry(const StoredGeometry& g) {
    const auto result = save_window_state(g.size.width, g.size.height, g.position.x, g.position.y, g.maximized);
    if (result) return std::nullopt;
    // The window is closing: nobody else would hear of it.
    append_log_line("settings", "window geometry not saved: " + result.error());
    return result.error();
}

}  // namespace vyr
