// The module's one entry: the window's event hop, then the shell.
#include "desktop/window_module.h"

#include "desktop/event_hop.h"
#include "desktop/shell.h"

// C linkage keeps the symbol's name unmangled, equal to window_module_entry.
extern "C" __attribute__((visibility("default"))) int vyr_desktop_window_run(vyr::desktop::WindowRequest& request) {
    using namespace vyr::desktop;
    // Shared by the shell, which attaches the page to it, and the sink factory, so it stays alive
    // while either holds it.
    auto events = std::make_shared<EventHop>();
    return run_shell({
        .application_id = request.application_id,
        .title = request.title,
        .client_file = request.client_file,
        .prepare = request.prepare,
        .invoke = request.make_invoke([events] { return make_desktop_sink(events); }),
        .events = events,
    });
}
