// The icon's motif at every size the window and the theme use: a clear
// margin all round (no wave or corner touches the edge), the drawing inside.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "desktop/icon_motif.h"

namespace vyr::desktop {
namespace {

TEST(IconMotifTest, LeavesAClearMarginAtEverySize) {
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(surface);
        draw_icon_motif(cr, size);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        const auto* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const auto alpha = [&](int x, int y) {
            std::uint32_t pixel;
            std::memcpy(&pixel, data + y * stride + x * 4, 4);
            return pixel >> 24;
        };
        // A sixteenth of the side on each edge stays clear.
        const int margin = size / 16;
        int painted_in_margin = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const bool in_margin = x < margin || y < margin || x >= size - margin || y >= size - margin;
                if (in_margin && alpha(x, y) != 0) ++painted_in_margin;
            }
        EXPECT_EQ(painted_in_margin, 0);
        EXPECT_EQ(alpha(size / 2, size / 2), 255u) << "the square fills the middle";
        cairo_surface_destroy(surface);
    }
}

}  // namespace
}  // namespace vyr::desktop
