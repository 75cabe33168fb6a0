#pragma once
// Bodies of the settings commands. The desktop wrapper and the web
// dispatcher read the arguments; these take them as plain values. Each body
// holds the settings file's lock across its whole read, change and write,
// so concurrent calls (and the window-geometry store) never interleave.
#include <cstdint>

#include "commands/result.h"
#include "files/settings.h"

namespace vyr {

// The stored record (or the defaults) as the 49-key object in file order;
// a data folder without "settings.json" gets the record written. Never fails.
CommandResult load_settings();

// Keeps the stored colours when the record has none, normalises, logs
// "[HH:MM:SS] settings saved: <changed keys | first save | no changes>" once
// the file is written, and stores the record. Null or the save error.
CommandResult save_settings(AppSettings settings);

// Stores default_settings(); null or the save error. Logs nothing.
CommandResult reset_settings();

// Stores the main window's geometry into the loaded record; when no record
// can be loaded nothing is stored. Null or the save error.
CommandResult save_window_state(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y,
                                bool maximized);

}  // namespace vyr
