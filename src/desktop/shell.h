#pragma once
// The desktop window's application: one instance per user session (a second
// start brings the running window forward and ends), window "main" showing
// the embedded client over the "vyr" scheme, the page's host object wired to
// the station commands, and the station's events carried to the page.
#include <functional>
#include <memory>
#include <string>

#include "desktop/event_hop.h"
#include "desktop/window_module.h"
#include "desktop_core/desktop_commands.h"

namespace vyr::desktop {

struct ShellConfig {
    std::string application_id;  // dotted; the single-instance name on the session bus
    std::string title;
    ClientFileLookup client_file;
    // The first instance only, once, before the window exists.
    std::function<void()> prepare;
    // A station command from the page; false when the name is none of them.
    std::function<bool(DesktopCall&)> invoke;
    std::shared_ptr<EventHop> events;
};

// Runs until the window has closed; the process exit status. A display that
// cannot be opened ends at once with "error while running Vyr Packet
// Desktop: ..." on standard error and status 1.
int run_shell(ShellConfig config);

}  // namespace vyr::desktop
