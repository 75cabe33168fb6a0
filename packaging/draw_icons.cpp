// Draws the theme icons of the installed program from the window icon's
// motif: draw_icons <folder> <icon name> <size>... writes
// <folder>/<size>x<size>/apps/<icon name>.png for each size, the layout of
// the hicolor icon theme.
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/icon_motif.h"

namespace {

bool draw_one(const std::filesystem::path& file, int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    vyr::desktop::draw_icon_motif(cr, size);
    cairo_destroy(cr);
    const auto written = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "draw_icons: cannot write %s: %s\n", file.c_str(), cairo_status_to_string(written));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: draw_icons <folder> <icon name> <size>...\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::string name = argv[2];
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "draw_icons: %s is not an icon size\n", argv[i]);
            return 2;
        }
        const auto dir = root / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "draw_icons: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
            return 1;
        }
        if (!draw_one(dir / (name + ".png"), size)) return 1;
    }
    return 0;
}
