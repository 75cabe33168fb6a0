/*
 * Builds the GTK main window, restores its saved geometry, reports moves and resizes through
 * hooks, and stores the geometry on close. Creation attaches a WindowData to the window, and the
 * signal handlers find their state through it. Showing applies the restore plan, and the first map
 * then corrects the size for the frame. Geometry crosses this interface in device pixels, while
 * GTK works in units of the scale factor, so values are multiplied on the way out and divided on
 * the way in.
 */
#include "desktop/main_window.h"

#include <gtk/gtk.h>

#include <cmath>
#include <utility>

#include "desktop/window_icon.h"
#include "desktop_core/window_geometry.h"
#include "files/daily_log.h"

namespace vyr::desktop {
namespace {

constexpr int default_width = 920, default_height = 680;
constexpr int min_width = 640, min_height = 480;

struct WindowData {
    MainWindowHooks hooks;
    std::optional<OuterSize> wanted_outer;  // restored size still to correct for the frame
    std::optional<OuterGeometry> last;      // last geometry told to the page
};

WindowData* data_of(GtkWindow* window) { return static_cast<WindowData*>(g_object_get_data(G_OBJECT(window), "vyr-window")); }

std::uint32_t to_unsigned(int v) { return v < 0 ? 0u : static_cast<std::uint32_t>(v); }

// The frame's size and the content's size differ by the decorations the
// window manager drew; the saved outer size is given back by shrinking the
// content by that difference once it is known.
void correct_for_frame(GtkWindow* window) {
    auto* data = data_of(window);
    if (!data || !data->wanted_outer) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    const int deco_w = std::max(0, frame.width - width), deco_h = std::max(0, frame.height - height);
    // Taking the value out makes the correction run once, so a later map event does not undo a
    // resize by the user. The early returns above leave it in place for the next map.
    const auto wanted = *std::exchange(data->wanted_outer, std::nullopt);
    // At scale 1, a saved width of 1000 first becomes the content width; if the frame then
    // measures 1010, deco_w is 10 and the content shrinks to 990, which makes the frame 1000
    // again.
    const int content_w = static_cast<int>(wanted.width) / scale - deco_w;
    const int content_h = static_cast<int>(wanted.height) / scale - deco_h;
    if (content_w > 0 && content_h > 0 && (deco_w > 0 || deco_h > 0)) gtk_window_resize(window, content_w, content_h);
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
    correct_for_frame(GTK_WINDOW(widget));
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
    auto* window = GTK_WINDOW(widget);
    auto* data = data_of(window);
    const auto g = outer_geometry(window);
    if (!data || !g || !data->hooks.emit) return FALSE;
    // Configure events also arrive when only one of size and position changed, so each is compared
    // with the last report. The first event has no previous value and reports both.
    const auto previous = std::exchange(data->last, g);
    if (!previous || !(previous->size == g->size))
        data->hooks.emit("window-resized", Json{{"width", g->size.width}, {"height", g->size.height}});
    if (!previous || !(previous->position == g->position))
        data->hooks.emit("window-moved", Json{{"x", g->position.x}, {"y", g->position.y}});
    // FALSE lets GTK's own configure handling run after this handler.
    return FALSE;
}

// The close request: keep the geometry, never hold up the close.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    auto* window = GTK_WINDOW(widget);
    CloseReport report;
    report.visible = gtk_widget_get_visible(widget);
    report.maximized = gtk_window_is_maximized(window);
    // The geometry has to be read here, while the window is still realized; without one, the
    // report keeps its default size and position.
    if (const auto g = outer_geometry(window)) {
        report.size = g->size;
        report.position = g->position;
    }
    if (const auto keep = geometry_to_store(report)) static_cast<void>(store_window_geometry(*keep));
    // FALSE lets the default handler destroy the window, which then leads to on_destroy. The
    // result of storing is discarded, so a failed write does not keep the window open.
    return FALSE;
}

void on_destroy(GtkWidget* widget, gpointer) {
    if (auto* data = data_of(GTK_WINDOW(widget)); data && data->hooks.destroyed) data->hooks.destroyed();
}

}  // namespace

// Gives nothing until the window is realized, since there is no frame to measure before that. At
// scale 2, a frame of 800 by 600 at (10, 20) is returned as 1600 by 1200 at (20, 40).
std::optional<OuterGeometry> outer_geometry(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !gtk_widget_get_realized(GTK_WIDGET(window))) return std::nullopt;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return OuterGeometry{{to_unsigned(frame.width * scale), to_unsigned(frame.height * scale)},
                         {frame.x * scale, frame.y * scale}};
}

// No display gives nullopt, which differs from an empty list. Each area is multiplied by its own
// monitor's scale, and a monitor that cannot be fetched is skipped, so list positions may differ
// from GDK's monitor numbers.
std::optional<std::vector<MonitorArea>> monitor_areas() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    std::vector<MonitorArea> areas;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle r;
        gdk_monitor_get_geometry(monitor, &r);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        areas.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
    }
    return areas;
}

GtkWindow* create_main_window(GtkApplication* app, const std::string& title, GtkWidget* content,
                              MainWindowHooks hooks) {
    GtkWidget* widget = gtk_application_window_new(app);
    auto* window = GTK_WINDOW(widget);
    gtk_widget_set_name(widget, "main");
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, default_width, default_height);
    GdkGeometry hints{};
    hints.min_width = min_width;
    hints.min_height = min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = make_window_icon()) {
        gtk_window_set_icon(window, icon);
        // The window holds its own reference to the icon, so the one from make_window_icon is
        // released here.
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), content);
    // Attached before the signals are connected because the handlers look it up. The window owns
    // it and deletes it on finalization, so the hooks and whatever they capture live until then.
    g_object_set_data_full(G_OBJECT(window), "vyr-window", new WindowData{std::move(hooks), {}, {}},
                           [](gpointer p) { delete static_cast<WindowData*>(p); });
    g_signal_connect(widget, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), nullptr);
    return window;
}

// The window must come from create_main_window, because the attached data is used without a null
// check. Parts absent from the plan keep the defaults set at creation.
void show_main_window(GtkWindow* window, const RestorePlan& plan) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    if (plan.size) {
        gtk_window_set_default_size(window, static_cast<int>(plan.size->width) / scale,
                                    static_cast<int>(plan.size->height) / scale);
        // The outer size was just applied to the content, so the window would come out too large
        // by its decorations; on_map uses this value to take them off.
        data_of(window)->wanted_outer = plan.size;
    }
    if (plan.position) {
        // With the default north-west gravity the window manager puts the
        // frame's top-left corner here: the outer position that was saved.
        gtk_window_set_position(window, GTK_WIN_POS_NONE);
        gtk_window_move(window, plan.position->x / scale, plan.position->y / scale);
    }
    // Requested before the window is shown, so that it is mapped maximized rather than changing
    // size afterwards.
    if (plan.maximize) gtk_window_maximize(window);
    gtk_widget_show_all(GTK_WIDGET(window));
}

// Covers a hidden, a minimized and a merely covered window alike: the steps show it, restore it,
// then raise it and ask for focus.
void present_main_window(GtkWindow* window) {
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    gtk_window_present(window);
}

}  // namespace vyr::desktop
