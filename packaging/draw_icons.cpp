// Draws the theme icons of the installed program from the window icon's
// motif: draw_icons <folder> <icon name> <size>... writes, for each size,
// <folder>/<size>x<size>/apps/<icon name>.png, and for the size "scalable"
// <folder>/scalable/apps/<icon name>.svg: the layout of the hicolor icon
// theme.
#include <cairo-svg.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/icon_motif.h"

namespace {

// The nominal size of the scalable icon; it is drawn as paths, so any size
// shows it sharp.
constexpr int scalable_size = 128;

bool draw_one(const std::filesystem::path& file, int size, bool scalable) {
    cairo_surface_t* surface = scalable ? cairo_svg_surface_create(file.c_str(), size, size)
                                        : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    if (scalable) cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
    cairo_t* cr = cairo_create(surface);
    vyr::desktop::draw_icon_motif(cr, size);
    cairo_destroy(cr);
    // The SVG surface writes its file as it is finished.
    if (scalable) cairo_surface_finish(surface);
    const auto written =
        scalable ? cairo_surface_status(surface) : cairo_surface_write_to_png(surface, file.c_str());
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
        std::fprintf(stderr, "usage: draw_icons <folder> <icon name> <size>|scalable...\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::string name = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string size_arg = argv[i];
        const bool scalable = size_arg == "scalable";
        const int size = scalable ? scalable_size : std::atoi(argv[i]);
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "draw_icons: %s is not an icon size\n", argv[i]);
            return 2;
        }
        const auto dir =
            root / (scalable ? size_arg : std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "draw_icons: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
            return 1;
        }
        if (!draw_one(dir / (name + (scalable ? ".svg" : ".png")), size, scalable)) return 1;
    }
    return 0;
}
