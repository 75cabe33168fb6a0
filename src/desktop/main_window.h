#pragma once
// Window "main": its creation at the default or the restored geometry,
// its outer geometry in physical pixels, the close step that keeps that
// geometry, and the "window-resized"/"window-moved" events for the page.
#include <functional>
#include <optional>
#include <string>

#include "text/json.h"
#include "desktop_core/window_geometry.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;

namespace vyr::desktop {

struct OuterGeometry {
    OuterSize size;
    OuterPosition position;
};

// The frame's size and top-left corner in physical pixels; nothing before
// the window exists on the screen.
std::optional<OuterGeometry> outer_geometry(GtkWindow* window);

// The monitors' areas in physical pixels, in the display's order.
std::optional<std::vector<MonitorArea>> monitor_areas();

struct MainWindowHooks {
    // Window thread: a geometry event for the page ("window-resized" or
    // "window-moved") and its payload.
    std::function<void(const char* event, const Json& payload)> emit;
    // Window thread, when the window is gone.
    std::function<void()> destroyed;
};

// A hidden window "main" holding `content`, titled, sized 920 x 680 (at
// least 640 x 480), centred, with the program's icon.
GtkWindow* create_main_window(GtkApplication* app, const std::string& title, GtkWidget* content,
                              MainWindowHooks hooks);

// Carries out the restore plan, then shows the window. A restored size is
// an outer size: once the window manager has framed the window, the content
// is shrunk by the frame so the outer size is the one that was saved.
void show_main_window(GtkWindow* window, const RestorePlan& plan);

// Brings the window forward: shown, not minimised, focused.
void present_main_window(GtkWindow* window);

}  // namespace vyr::desktop
