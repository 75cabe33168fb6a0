// The main window's geometry between runs: what a start restores from the
// stored record and what a close keeps.
#include "desktop_core/window_geometry.h"

#include <gtest/gtest.h>

#include <limits>

#include "files/daily_log.h"
#include "files/settings_file.h"
#include "support/data_folder.h"

namespace vyr {
namespace {

// Builds a settings record from the defaults with just the five window fields replaced, each of
// which may be absent. The restore tests feed such records to plan_window_restore together with a
// monitor list and compare whole plans. Further down, close reports go through geometry_to_store,
// and the last tests write the resulting geometry into a real settings file with
// store_window_geometry and read it back.
AppSettings stored(std::optional<std::uint32_t> w, std::optional<std::uint32_t> h, std::optional<std::int32_t> x,
                   std::optional<std::int32_t> y, std::optional<bool> maximized) {
    AppSettings s = default_settings();
    s.windowWidth = w;
    s.windowHeight = h;
    s.windowX = x;
    s.windowY = y;
    s.windowMaximized = maximized;
    return s;
}

// A monitor is x, y, width, height, so this one covers x from 0 to 1919 and y from 0 to 1079.
const std::vector<MonitorArea> one_monitor{{0, 0, 1920, 1080}};

// Both are true and serve as readable arguments to plan(). Their place decides the meaning: a
// maximized plan that is not centred must pass false third.
constexpr bool centre = true, maximize = true;
RestorePlan plan(std::optional<OuterSize> size, std::optional<OuterPosition> position, bool centred = false,
                 bool maximized = false) {
    return RestorePlan{size, position, centred, maximized};
}

TEST(WindowGeometryTest, RestorePlanFollowsTheStoredRecord) {
    struct Case {
        const char* what;
        AppSettings settings;
        std::optional<std::vector<MonitorArea>> monitors;
        RestorePlan expected;
    };
    // A size that is incomplete or out of range drops the position as well and centres the window.
    // A valid size with an unusable position keeps the size and does not centre. Maximized
    // survives either way, and suppresses the size. Example: x 3000 lies beyond the monitor's
    // 1920, so 1000 by 700 is restored without a position.
    const Case cases[] = {
        {"nothing stored", default_settings(), one_monitor, plan({}, {}, centre)},
        {"size and position on the monitor", stored(1000, 700, 100, 100, false), one_monitor,
         plan(OuterSize{1000, 700}, OuterPosition{100, 100})},
        {"smallest and largest sizes count", stored(400, 20000, 100, 100, std::nullopt), one_monitor,
         plan(OuterSize{400, 20000}, OuterPosition{100, 100})},
        {"width 399", stored(399, 700, 100, 100, false), one_monitor, plan({}, {}, centre)},
        {"width 20001", stored(20001, 700, 100, 100, false), one_monitor, plan({}, {}, centre)},
        {"height 299 keeps maximized", stored(1000, 299, 100, 100, true), one_monitor,
         plan({}, {}, centre, maximize)},
        {"zeros with maximized, as the page stores them", stored(0, 0, 0, 0, true), one_monitor,
         plan({}, {}, centre, maximize)},
        {"maximized with a valid size: position, no size", stored(1000, 700, 100, 100, true), one_monitor,
         plan({}, OuterPosition{100, 100}, false, maximize)},
        {"a size without its height", stored(1000, std::nullopt, 100, 100, false), one_monitor, plan({}, {}, centre)},
        {"position off every monitor", stored(1000, 700, 3000, 100, false), one_monitor, plan(OuterSize{1000, 700}, {})},
        {"no position stored", stored(1000, 700, std::nullopt, 100, false), one_monitor, plan(OuterSize{1000, 700}, {})},
        {"no monitor list", stored(1000, 700, 100, 100, true), std::nullopt, plan({}, {}, false, maximize)},
        {"second monitor to the left", stored(1000, 700, -1500, 200, false),
         std::vector<MonitorArea>{{0, 0, 1920, 1080}, {-1600, 0, 1600, 900}},
         plan(OuterSize{1000, 700}, OuterPosition{-1500, 200})},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_window_restore(c.settings, c.monitors), c.expected) << c.what;
}

TEST(WindowGeometryTest, ThePositionCountsOnlyWhenItsGrabBoxOverlapsAMonitor) {
    const MonitorArea m{100, 50, 800, 600};
    struct Case {
        OuterPosition p;
        bool on;
    };
    // The edges give the box: it starts at the position and is 120 wide and 80 high. At x -20 it
    // ends at 100, where the monitor begins, and touching is not overlapping; at -19 it overlaps
    // by one. Likewise y -30 ends at 50. The monitor ends at x 900 and y 650. The two extreme x
    // values must come out as off, without the box's edge wrapping round.
    const Case cases[] = {
        {{100, 50}, true},   {{899, 649}, true},  {{-19, 50}, true},  {{100, -29}, true},
        {{-20, 50}, false},  // box's right edge touches the monitor's left edge
        {{900, 50}, false},  {{100, -30}, false}, {{100, 650}, false},
        {{std::numeric_limits<std::int32_t>::max(), 50}, false},
        {{std::numeric_limits<std::int32_t>::min(), 50}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(position_on_monitor(c.p, m), c.on) << c.p.x << ',' << c.p.y;
}

TEST(WindowGeometryTest, CloseKeepsOnlyAVisibleWindowOfAtLeast400By300) {
    // The fields are visible, maximized, size and position, each of which may be unknown.
    const CloseReport full{true, false, OuterSize{1000, 700}, OuterPosition{50, 60}};
    EXPECT_EQ(geometry_to_store(full), (StoredGeometry{{1000, 700}, {50, 60}, false}));
    CloseReport r = full;
    r.maximized = true;
    EXPECT_EQ(geometry_to_store(r), (StoredGeometry{{1000, 700}, {50, 60}, true}));
    r.maximized.reset();
    EXPECT_EQ(geometry_to_store(r), (StoredGeometry{{1000, 700}, {50, 60}, false})) << "unknown counts as not maximized";

    struct Case {
        const char* what;
        CloseReport report;
    };
    // Each row spoils one field of a storable report. The small sizes fall short on one side by a
    // single unit while the other side is ample, so both limits must hold. Unknown visibility
    // counts as hidden, unlike unknown maximized, which still stores.
    const Case nothing[] = {
        {"hidden", {false, false, OuterSize{1000, 700}, OuterPosition{50, 60}}},
        {"visibility unknown", {std::nullopt, false, OuterSize{1000, 700}, OuterPosition{50, 60}}},
        {"399 wide", {true, false, OuterSize{399, 800}, OuterPosition{50, 60}}},
        {"299 high", {true, false, OuterSize{800, 299}, OuterPosition{50, 60}}},
        {"size unknown", {true, false, std::nullopt, OuterPosition{50, 60}}},
        {"position unknown", {true, false, OuterSize{1000, 700}, std::nullopt}},
    };
    for (const auto& c : nothing) EXPECT_FALSE(geometry_to_store(c.report)) << c.what;
}

// A separate suite, because GoogleTest does not let one suite mix TEST and TEST_F, and these tests
// need the data folder.
class StoreWindowGeometryTest : public test::DataFolderTest {};

TEST_F(StoreWindowGeometryTest, WritesIntoAnExistingRecordAndCreatesNone) {
    const StoredGeometry g{{1000, 700}, {50, 60}, true};
    // The return value is an error text, so false means no failure. A missing record is not an
    // error: nothing is written.
    EXPECT_FALSE(store_window_geometry(g));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json")) << "the first run stores no geometry";

    AppSettings s = default_settings();
    // A callsign unlike the default shows that the geometry is merged into the record and does not
    // replace it.
    s.callsign = "QQ0KEEP";
    ASSERT_FALSE(save_settings_file(s));
    EXPECT_FALSE(store_window_geometry(g));
    const auto loaded = load_settings_file();
    const auto* back = std::get_if<AppSettings>(&loaded);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->callsign, "QQ0KEEP");
    EXPECT_EQ(back->windowWidth, 1000u);
    EXPECT_EQ(back->windowHeight, 700u);
    EXPECT_EQ(back->windowX, 50);
    EXPECT_EQ(back->windowY, 60);
    EXPECT_EQ(back->windowMaximized, true);
}

// The window is closing and nobody else hears of a save that fails there:
// the settings log tells it, in one line, and the stored record stays.
TEST_F(StoreWindowGeometryTest, ASaveThatFailsAtCloseIsToldInOneLineOfTheSettingsLog) {
    AppSettings s = default_settings();
    s.windowWidth = 800;
    ASSERT_FALSE(save_settings_file(s));
    // The temporary file cannot be made: a folder holds its name.
    std::filesystem::create_directory(dir.path() / "settings.json.tmp");
    // The record exists, so the store gets as far as writing and fails at the temporary file.
    const auto error = store_window_geometry({{1000, 700}, {50, 60}, false});
    ASSERT_TRUE(error);
    const auto log = test::read_log(log_file_path("settings"));
    const auto line = "window geometry not saved: " + *error + "\n";
    EXPECT_EQ(error->rfind("Failed to write settings: ", 0), 0u) << *error;
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and last match being the same place means one occurrence; the check above has
    // already ruled out none.
    EXPECT_EQ(log.find("window geometry"), log.rfind("window geometry")) << log;
    // The width is still 800, not the 1000 of the failed save.
    EXPECT_EQ(std::get<AppSettings>(load_settings_file()).windowWidth, 800u);
}

}  // namespace
}  // namespace vyr
