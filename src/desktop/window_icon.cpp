/*
 * Draws the icon motif on an off-screen cairo surface and converts it to a pixbuf.
 */
#include "desktop/window_icon.h"

#include <gtk/gtk.h>

#include "desktop/icon_motif.h"

namespace vyr::desktop {

GdkPixbuf* make_window_icon() {
    constexpr int size = 32;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    draw_icon_motif(cr, size);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    // The pixbuf has its own pixels, so the surface can go.
    cairo_surface_destroy(surface);
    return pixbuf;
}

}  // namespace vyr::desktop
