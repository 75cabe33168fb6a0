#pragma once
// The window's icon, drawn at start-up: a teal rounded square with a radio
// mast sending waves above a keyboard, 32 x 32 pixels.
typedef struct _GdkPixbuf GdkPixbuf;

namespace vyr::desktop {

// A new reference, or null when it cannot be drawn.
GdkPixbuf* make_window_icon();

}  // namespace vyr::desktop
