/*
 * Runs the desktop mode by loading the window module at run time and handing its entry function a
 * request with the window's texts, the client file lookup and two callbacks. A module that cannot
 * be found or loaded, or that lacks the entry, ends the start with status 1 before the runtime and
 * its threads exist. Once the entry returns, the station is stopped and the entry's status becomes
 * the result.
 */
#include "entry/desktop_startup.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "station/runtime.h"
#include "commands/log_commands.h"
#include "desktop/window_module.h"
#include "embedded/client_files.h"
#include "embedded/version.h"
#include "desktop_core/desktop_commands.h"
#include "entry/desktop_folders.h"
#include "entry/station_stop.h"
#include "entry/window_module_path.h"

namespace vyr {
namespace {

constexpr const char* application_id = "org.vyrpacket.VyrDesktop";
constexpr const char* window_title = "Vyr Packet Desktop  v" VYR_VERSION;

int start_failed(const std::string& why) {
    std::fprintf(stderr, "error while running Vyr Packet Desktop: %s\n", why.c_str());
    return 1;
}

}  // namespace

int run_desktop() {
    const auto located = locate_window_module();
    if (const auto* why = std::get_if<std::string>(&located))
        return start_failed("cannot load the desktop window: " + *why);
    // RTLD_NOW resolves the module's undefined symbols here, so a missing function is reported as
    // a load error rather than surfacing at its first call.
    void* module = ::dlopen(std::get<std::filesystem::path>(located).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return start_failed(std::string("cannot load the desktop window: ") + ::dlerror());
    auto entry = reinterpret_cast<desktop::WindowModuleEntry>(::dlsym(module, desktop::window_module_entry));
    if (!entry) return start_failed(std::string("cannot load the desktop window: ") + ::dlerror());

    // Held in an optional because stop_station destroys the runtime in place by resetting it.
    std::optional<Runtime> runtime(std::in_place, kNetworkThreads);
    const auto state = std::make_shared<AppState>();
    desktop::WindowRequest request{
        .application_id = application_id,
        .title = window_title,
        .client_file = embedded_client_file,
        .prepare = [] { prepare_desktop_folders(); },
        .make_invoke =
            [&runtime, state](std::function<EventSinkPtr()> make_sink) {
                // The returned function keeps its own copy of the services, including a share of
                // the state. The runtime is captured by reference and its executor is taken here,
                // so make_invoke must be called while the entry is still running.
                DesktopServices services{.state = state,
                                         .runtime = runtime->executor(),
                                         .make_sink = std::move(make_sink),
                                         .open_log_dir = [] { return open_log_dir(); }};
                return std::function<bool(DesktopCall&)>(
                    [services](DesktopCall& call) { return desktop_invoke(services, call); });
            },
    };
    const int status = entry(request);
    // The same stop as web mode's. The module stays loaded: the tasks the
    // stop ends may hold its sinks.
    stop_station(runtime, *state);
    return status;
}

}  // namespace vyr
