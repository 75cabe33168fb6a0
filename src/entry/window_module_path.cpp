/*
 * Finds the window module from the running executable's own location, first beside it and then in
 * the configured install folder, and returns either the path or a sentence saying why there is
 * none.
 */
#include "entry/window_module_path.h"

#include "desktop/window_module.h"

#ifndef VYR_INSTALLED_WINDOW_MODULE_DIR
#error "VYR_INSTALLED_WINDOW_MODULE_DIR is set by the build (cmake/install.cmake)"
#endif

namespace vyr {

const char* const installed_window_module_dir = VYR_INSTALLED_WINDOW_MODULE_DIR;

std::variant<std::filesystem::path, std::string> locate_window_module(const std::filesystem::path& exe_link) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(exe_link, ec);
    if (ec)
        return std::string(desktop::window_module_file) + " is looked for beside the program and in " +
               installed_window_module_dir + " from it, but " + exe_link.string() +
               ", which names the program, cannot be read: " + ec.message();
    const auto program_dir = exe.parent_path();
    const auto beside = program_dir / desktop::window_module_file;
    // The ".." is folded as text: /usr/bin with "../lib/x" becomes /usr/lib/x, which also keeps
    // the failure sentence readable.
    const auto installed = (program_dir / installed_window_module_dir).lexically_normal() / desktop::window_module_file;
    for (const auto& place : {beside, installed}) {
        // With the error code passed, a place that cannot be examined counts as absent and the
        // search goes on.
        if (std::filesystem::exists(place, ec)) return place;
    }
    return std::string(desktop::window_module_file) + " is neither in " + program_dir.string() + " nor in " +
           installed.parent_path().string();
}

}  // namespace vyr
