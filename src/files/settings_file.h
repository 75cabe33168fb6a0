#pragma once
// "settings.json" in the data folder, with "settings.json.tmp" (every write
// passes through it) and "settings.json.bak" (the last readable main file,
// copied before each save). Every user loads the settings when it needs a
// value; each load parses again only when the files changed, and a load may
// repair the main file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "files/atomic_file.h"
#include "files/settings.h"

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

// The main file, repaired from ".tmp" then ".bak" when it is missing or
// unreadable (the repair rewrites the main file and then logs one "settings"
// line; a repair that could not write the file is tried again by the next
// load, and its failure is logged once a minute while it lasts). A name
// that holds no regular file (a FIFO, a folder) is never waited on: it is
// skipped like a file that cannot be read, and the settings log tells it
// once a minute while it lasts. A
// main file written within the last two seconds may still be being written
// in place: it is answered from its companion, and repaired by the first
// load after that if it is still unreadable.
// A load reuses the last outcome only while the files are the versions it
// came from, so a save or an edit by hand, from this process or another, is
// seen by the next load. While the data folder is watched
// (files/settings_watch.h) that costs no look at any file; otherwise one
// stat while the main file is readable, the companions too otherwise.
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
// Moves the clock of the load's waits (a held-off repair, the repeats of the
// invalid board callsign's and the failed repair's or backup's lines) by
// `offset`, as if that much more time had passed since the files were
// written; zero restores it.
void set_settings_clock_offset(std::chrono::nanoseconds offset);
// How many times loads have looked at a settings file (a stat or a read).
std::uint64_t settings_file_looks();
}  // namespace testing_only

}  // namespace vyr
