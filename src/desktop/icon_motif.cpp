#include "desktop/icon_motif.h"

#include <cairo.h>

#include <cmath>
#include <initializer_list>

namespace vyr::desktop {

void draw_icon_motif(cairo_t* cr, int size) {
    constexpr double grid = 32;
    // The square stands two units in from every edge and everything else
    // inside it, so no size of the icon has paint on its border (desktops
    // set icons side by side and expect that margin).
    constexpr double inset = 2;
    constexpr double r = 5;
    cairo_save(cr);
    cairo_scale(cr, size / grid, size / grid);
    // Teal rounded square.
    cairo_new_sub_path(cr);
    cairo_arc(cr, grid - inset - r, inset + r, r, -M_PI / 2, 0);
    cairo_arc(cr, grid - inset - r, grid - inset - r, r, 0, M_PI / 2);
    cairo_arc(cr, inset + r, grid - inset - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, inset + r, inset + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.05, 0.55, 0.55);
    cairo_fill(cr);
    // Mast and its waves; the outer wave's top stays two units inside the
    // square.
    constexpr double head_x = 16, head_y = 10.5;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.6);
    cairo_move_to(cr, head_x, head_y);
    cairo_line_to(cr, 12.5, 21);
    cairo_move_to(cr, head_x, head_y);
    cairo_line_to(cr, 19.5, 21);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.2);
    for (double wave : {3.5, 6.0}) {
        cairo_arc(cr, head_x, head_y, wave, -M_PI * 0.85, -M_PI * 0.55);
        cairo_new_sub_path(cr);
        cairo_arc(cr, head_x, head_y, wave, -M_PI * 0.45, -M_PI * 0.15);
        cairo_new_sub_path(cr);
    }
    cairo_stroke(cr);
    // Keyboard: a light bar with key gaps.
    cairo_set_source_rgb(cr, 0.9, 0.95, 0.95);
    cairo_rectangle(cr, 7, 22.5, 18, 4.5);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.05, 0.55, 0.55);
    for (double x = 9.5; x < 22; x += 3) {
        cairo_rectangle(cr, x, 23.5, 1, 2.5);
    }
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace vyr::desktop
