#include "entry/desktop_startup.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "station/runtime.h"
#include "board/shared_store.h"
#include "commands/log_commands.h"
#include "desktop/window_module.h"
#include "embedded/client_files.h"
#include "desktop_core/desktop_commands.h"
#include "entry/desktop_folders.h"
#include "entry/window_module_path.h"
#include "files/log_writer.h"

namespace vyr {
namespace {

constexpr const char* application_id = "org.vyrpacket.VyrDesktop";
constexpr const char* window_title = "Vyr Packet Desktop  v0.11.38";

int start_failed(const std::string& why) {
    std::fprintf(stderr, "error while running Vyr Packet Desktop: %s\n", why.c_str());
    return 1;
}

}  // namespace

int run_desktop() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto located = locate_window_module(ec ? std::filesystem::path(".") : exe.parent_path());
    if (const auto* why = std::get_if<std::string>(&located))
        return start_failed("cannot load the desktop window: " + *why);
    void* module = ::dlopen(std::get<std::filesystem::path>(located).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return start_failed(std::string("cannot load the desktop window: ") + ::dlerror());
    auto entry = reinterpret_cast<desktop::WindowModuleEntry>(::dlsym(module, desktop::window_module_entry));
    if (!entry) return start_failed(std::string("cannot load the desktop window: ") + ::dlerror());

    Runtime runtime(kNetworkThreads);
    const auto state = std::make_shared<AppState>();
    desktop::WindowRequest request{
        .application_id = application_id,
        .title = window_title,
        .client_file = embedded_client_file,
        .prepare = [] { prepare_desktop_folders(); },
        .make_invoke =
            [&runtime, state](std::function<EventSinkPtr()> make_sink) {
                DesktopServices services{.state = state,
                                         .runtime = runtime.executor(),
                                         .make_sink = std::move(make_sink),
                                         .open_log_dir = [] { return open_log_dir(); }};
                return std::function<bool(DesktopCall&)>(
                    [services](DesktopCall& call) { return desktop_invoke(services, call); });
            },
    };
    const int status = entry(request);
    // The module stays loaded: tasks still finishing may hold its sinks.
    runtime.stop();
    flush_board_stores();
    flush_logs();
    return status;
}

}  // namespace vyr
