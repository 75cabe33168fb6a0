/*
 * Two checks of the host built around an event sink: emitted events reach the sink in call order
 * with their payloads intact, and asking for the data folder before one is fixed answers the
 * fallback.
 */
#include "station/host.h"

#include <gtest/gtest.h>

#include "files/data_dir.h"
#include "support/temp_dir.h"

namespace vyr {
namespace {

TEST(AppHost, EmitsThroughSinkInCallOrder) {
    auto sink = std::make_shared<RecordingSink>();
    auto host = app_host_from_sink(sink);
    host->emit("tnc-connected", Json{{"id", "a"}});
    host->emit("tnc-disconnected", Json{{"id", "a"}});
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "tnc-connected");
    EXPECT_EQ(events[1].name, "tnc-disconnected");
    EXPECT_EQ(events[1].payload.dump(), R"({"id":"a"})");
}

TEST(AppHost, DataDirBeforeStartUpIsFallbackAndNotFixed) {
    // The folder is process-wide state, so one fixed by an earlier test must be cleared first. The
    // last expectation shows that merely asking does not fix it.
    testing_only::reset_folder_cells();
    auto host = app_host_from_sink(std::make_shared<RecordingSink>());
    EXPECT_EQ(host->data_dir(), data_dir_fallback());
    EXPECT_FALSE(fixed_data_dir().has_value());
}

}  // namespace
}  // namespace vyr
