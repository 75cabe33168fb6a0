#pragma once
// Running a step on the window (GTK) thread from any thread.
#include <glib.h>

#include <functional>
#include <utility>

namespace vyr::desktop {

// On the window thread itself (inside the loop) the step runs at once;
// from any other thread it is queued to the loop's default context. Never
// g_main_context_invoke: that runs the step on the calling thread whenever
// the loop happens not to hold its context at that moment.
inline void run_on_window_thread(std::function<void()> step) {
    if (g_main_context_is_owner(g_main_context_default())) {
        step();
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(step)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vyr::desktop
