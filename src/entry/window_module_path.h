#pragma once
// Where the desktop mode finds its window module: beside the executable (the
// build folder) or in the installed library folder, found relative to the
// executable so that an install under any prefix, or staged under DESTDIR,
// works unchanged.
#include <filesystem>
#include <string>
#include <variant>

namespace vyr {

// The module's folder relative to the folder of the installed executable,
// fixed when the program is configured (for example "../lib/vyr-packet-desktop").
extern const char* const installed_window_module_dir;

// The first of the two places that holds the module, or the sentence that
// names both places when neither does.
std::variant<std::filesystem::path, std::string> locate_window_module(const std::filesystem::path& program_dir);

}  // namespace vyr
