#pragma once
// The desktop window lives in a module of its own ("vyr-desktop-window.so"
// beside the executable, or in the installed library folder; see
// entry/window_module_path.h) that only the desktop mode loads, so web mode
// never maps GTK and WebKit. This header is what both sides share; it
// names no toolkit type. The module takes the program's own functions
// (settings, logs, command handler) from the executable.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "station/event_sink.h"
#include "desktop_core/desktop_commands.h"

namespace vyr::desktop {

// The embedded file under an exact key with a leading "/", or nothing.
using ClientFileLookup = std::function<std::optional<std::string_view>(std::string_view key)>;

struct WindowRequest {
    std::string application_id;  // dotted; the single-instance name on the session bus
    std::string title;
    ClientFileLookup client_file;
    // The first instance only, once, before the window exists.
    std::function<void()> prepare;
    // The station's command handler, given the factory of the window's
    // event sinks: true when it took the call.
    std::function<std::function<bool(DesktopCall&)>(std::function<EventSinkPtr()> make_sink)> make_invoke;
};

inline constexpr const char* window_module_file = "vyr-desktop-window.so";
inline constexpr const char* window_module_entry = "vyr_desktop_window_run";
// Runs until the window has closed; the process exit status.
using WindowModuleEntry = int (*)(WindowRequest& request);

}  // namespace vyr::desktop
