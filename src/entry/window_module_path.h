#pragma once
// Where the desktop mode finds its window module: beside the executable (the
// build folder) or in the installed library folder, found relative to the
// executable so that an install under any prefix, or staged under DESTDIR,
// works unchanged. Never the working directory: a module planted in the
// folder the program is started in is not run.
#include <filesystem>
#include <string>
#include <variant>

namespace vyr {

// The module's folder relative to the folder of the installed executable,
// fixed when the program is configured (for example
// "../lib/x86_64-linux-gnu/vyr-packet-desktop").
extern const char* const installed_window_module_dir;

// The program's own file is read from `exe_link` (/proc/self/exe). The first
// of the two places beside it that holds the module, or the sentence that
// names both places when neither does, or that says why the program's
// folder is unknown when the link cannot be read.
std::variant<std::filesystem::path, std::string> locate_window_module(
    const std::filesystem::path& exe_link = "/proc/self/exe");

}  // namespace vyr
