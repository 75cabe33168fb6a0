#pragma once
// The application's icon motif, drawn with cairo alone so that both the
// window (window_icon) and the installed theme icons (packaging/draw_icons)
// take it from here: a teal rounded square with a radio mast sending waves
// above a keyboard, laid out on a 32-unit grid and scaled to any size.
typedef struct _cairo cairo_t;

namespace vyr::desktop {

// Paints the motif into the square (0, 0)-(size, size) of `cr`.
void draw_icon_motif(cairo_t* cr, int size);

}  // namespace vyr::desktop
