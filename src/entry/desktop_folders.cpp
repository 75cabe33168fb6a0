/*
 * Settles the data folder first, then the log folder beneath it, and writes the start banner only
 * once the log folder is set.
 */
#include "entry/desktop_folders.h"

#include <system_error>

#include "files/daily_log.h"
#include "files/data_dir.h"

namespace vyr {

std::filesystem::path prepare_desktop_folders() {
    const auto data = set_data_dir(fixed_data_dir().value_or(desktop_data_dir_fallback()));
    const auto logs = data / "logs";
    std::error_code ignored;
    std::filesystem::create_directories(logs, ignored);
    set_log_dir(logs);
    append_log_line("raw", desktop_start_banner);
    return data;
}

}  // namespace vyr
