#pragma once
// The two process-wide folders: the data folder and its "logs" subfolder.
// Start-up fixes each once; every later attempt to set them keeps the first
// value, so readers never see a folder change under them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>

namespace vyr {

// Folder used while start-up has not fixed the data folder:
// $XDG_DATA_HOME/VyrDesktop, else $HOME/.local/share/VyrDesktop, else ".".
// Web mode's folder, and the folder readers use while none is fixed.
std::filesystem::path data_dir_fallback();
// The desktop's: the same, except that an empty or unset HOME does not mean
// the working folder; the home folder is then taken from the user database
// ("." only when that has none either).
std::filesystem::path desktop_data_dir_fallback();

// Sets the data folder unless it is already set; returns the value in force.
std::filesystem::path set_data_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> fixed_data_dir();
// The fixed data folder, else the fallback (not stored).
std::filesystem::path data_dir();
// A data file's path inside the data folder.
std::filesystem::path data_path(std::string_view file_name);
// Equal texts mean data_dir() gives the same folder: it changes when the
// fixed folder is set or cleared and, while none is fixed, with the
// variables the fallback reads. Cheaper than data_dir() for a caller that
// keeps a path derived from it (no allocation once the folder is fixed).
std::string data_dir_key();

std::filesystem::path set_log_dir(const std::filesystem::path& dir);
// Empty until start-up has stored the log folder.
std::optional<std::filesystem::path> fixed_log_dir();
// Odd while the log folder is fixed, and different for each value it is
// fixed to: a writer that keeps a log open knows its folder is unchanged.
std::uint64_t log_dir_generation();

namespace testing_only {
// Tests run many start-ups in one process; this empties both cells.
void reset_folder_cells();
}

}  // namespace vyr
