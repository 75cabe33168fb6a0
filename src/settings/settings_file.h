#pragma once
// "settings.json" in the data folder, with "settings.json.tmp" (every write
// passes through it) and "settings.json.bak" (the last readable main file,
// copied before each save). Every user loads the settings when it needs a
// value; the loaded record is kept in memory, so that costs nothing most of
// the time, and a load may repair the main file.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "settings/atomic_file.h"
#include "settings/settings.h"

namespace vyr {

enum class SettingsErrorKind {
    Missing,  // no main file and no usable companion
    Failed,   // a file exists but could not be read; see message
};

struct SettingsError {
    SettingsErrorKind kind = SettingsErrorKind::Missing;
    std::string message;
};

using SettingsLoad = std::variant<AppSettings, SettingsError>;

// The loaded record, or default_settings() when none could be loaded.
AppSettings settings_or_default(const SettingsLoad& load);

std::filesystem::path settings_file_path();         // data folder / "settings.json"
std::filesystem::path settings_backup_path(const std::filesystem::path& main);  // + ".bak"

// Holds the settings file's lock: take it around a load-change-save so no
// other writer (a save, a repair, the window-geometry store) interleaves.
[[nodiscard]] FileLock lock_settings_file();

// One file, read only; the record comes back clamped and normalised.
SettingsLoad read_settings_file(const std::filesystem::path& path);

// How long a loaded record is trusted before the file is looked at again.
inline constexpr std::chrono::milliseconds kSettingsRefresh{1000};

// The main file, repaired from ".tmp" then ".bak" when it is missing or
// unreadable (the repair logs one "settings" line and rewrites the main file).
// The outcome is kept: within kSettingsRefresh of a load it is returned as it
// was, after that the file is looked at again (one stat when it is
// unchanged). Every write through this module forgets it, so a save is seen
// at once; an edit by hand is seen within kSettingsRefresh.
SettingsLoad load_settings_file();
// The same outcome without copying it, for readers that only look (the
// receive loops consult the settings for every frame).
std::shared_ptr<const SettingsLoad> load_settings_shared();

// The record as pretty JSON through the temporary file; nothing or the error
// text ("Failed to create settings dir: ...", "Failed to serialize
// settings: ...", "Failed to write settings: ...").
std::optional<std::string> write_settings_atomic(const std::filesystem::path& path, const AppSettings& settings);

// Copies a readable main file to ".bak" (replaced whole or not at all), then
// writes the record atomically.
std::optional<std::string> save_settings_file(const AppSettings& settings);

namespace testing_only {
// Replaces the clock the refresh window is measured with; an empty function
// restores the steady clock.
void set_settings_clock(std::function<std::chrono::steady_clock::time_point()> clock);
}  // namespace testing_only

}  // namespace vyr
