#pragma once
// The clock of the settings kept in memory, moved by the test: a test that
// changes "settings.json" by hand lets the refresh window pass before it
// expects the program to see the change, without sleeping.
#include <atomic>
#include <chrono>

#include "settings/settings_file.h"

namespace vyr::test {

class ManualSettingsClock {
public:
    ManualSettingsClock() {
        testing_only::set_settings_clock(
            [this] { return start_ + std::chrono::nanoseconds(offset_ns_.load()); });
    }
    ~ManualSettingsClock() { testing_only::set_settings_clock({}); }
    ManualSettingsClock(const ManualSettingsClock&) = delete;
    ManualSettingsClock& operator=(const ManualSettingsClock&) = delete;

    void advance(std::chrono::milliseconds by) { offset_ns_ += std::chrono::nanoseconds(by).count(); }
    void pass_refresh_window() { advance(kSettingsRefresh + std::chrono::milliseconds(1)); }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> offset_ns_{0};
};

}  // namespace vyr::test
