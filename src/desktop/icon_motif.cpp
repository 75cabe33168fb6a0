#include "desktop/icon_motif.h"

#include <cairo.h>

#include <cmath>
#include <initializer_list>

namespace vyr::desktop {

void draw_icon_motif(cairo_t* cr, int size) {
    constexpr double grid = 32;
    cairo_save(cr);
    cairo_scale(cr, size / grid, size / grid);
    const double r = 6;
    // Teal rounded square.
    cairo_new_sub_path(cr);
    cairo_arc(cr, grid - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, grid - r, grid - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, grid - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.05, 0.55, 0.55);
    cairo_fill(cr);
    // Mast and its waves.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.6);
    cairo_move_to(cr, 16, 6);
    cairo_line_to(cr, 12, 20);
    cairo_move_to(cr, 16, 6);
    cairo_line_to(cr, 20, 20);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.2);
    for (double wave : {4.0, 7.0}) {
        cairo_arc(cr, 16, 6, wave, -M_PI * 0.85, -M_PI * 0.55);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 16, 6, wave, -M_PI * 0.45, -M_PI * 0.15);
        cairo_new_sub_path(cr);
    }
    cairo_stroke(cr);
    // Keyboard: a light bar with key gaps.
    cairo_set_source_rgb(cr, 0.9, 0.95, 0.95);
    cairo_rectangle(cr, 6, 22, 20, 5);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.05, 0.55, 0.55);
    for (int x = 9; x < 26; x += 4) {
        cairo_rectangle(cr, x, 23, 1, 3);
    }
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace vyr::desktop
