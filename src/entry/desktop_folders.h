#pragma once
// The desktop start's folder step: the per-user data folder (XDG_DATA_HOME
// or ~/.local/share, joined with "VyrDesktop"; see desktop_data_dir_fallback
// for a missing HOME), its
// "logs" folder, and the start banner in the "raw" log. Never fails: a
// folder that cannot be created only makes later log writes fail quietly.
#include <filesystem>

#include "embedded/version.h"

namespace vyr {

inline constexpr const char* desktop_start_banner = "=== Vyr Packet Desktop v" VYR_VERSION " started ===";

// Returns the data folder in force afterwards.
std::filesystem::path prepare_desktop_folders();

}  // namespace vyr
