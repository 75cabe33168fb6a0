#pragma once
// The window tests' view of the X display: find the program's window by its
// title, read its frame geometry and state as the window manager keeps
// them, and ask for what an operator does with the mouse (close, maximize,
// minimize, move and resize), through the standard window manager messages.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vyr::test {

struct FrameGeometry {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    bool operator==(const FrameGeometry&) const = default;
};

class X11Probe {
public:
    X11Probe() : display_(XOpenDisplay(nullptr)) {
        // Windows come and go while the tree is walked; a request about one
        // that just went away is not a test failure.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~X11Probe() {
        if (display_) XCloseDisplay(display_);
    }
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool open() const { return display_ != nullptr; }

    // The first mapped client window whose title is exactly `title`.
    std::optional<Window> find_window(const std::string& title) {
        XSync(display_, False);
        return search(DefaultRootWindow(display_), title);
    }

    std::optional<Window> wait_window(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (auto w = find_window(title)) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::nullopt;
    }

    std::string title_of(Window w) {
        if (auto name = text_property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"))) return *name;
        char* name = nullptr;
        std::string out;
        if (XFetchName(display_, w, &name) && name) out = name;
        if (name) XFree(name);
        return out;
    }

    // The outer frame: the client's root position and size grown by the
    // decorations the window manager announces.
    FrameGeometry frame_of(Window w) {
        XSync(display_, False);
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &rx, &ry, &child);
        long left = 0, right = 0, top = 0, bottom = 0;
        const auto extents = cardinals(w, atom("_NET_FRAME_EXTENTS"));
        if (extents.size() == 4) {
            left = extents[0];
            right = extents[1];
            top = extents[2];
            bottom = extents[3];
        }
        return {static_cast<int>(rx - left), static_cast<int>(ry - top), static_cast<unsigned>(a.width + left + right),
                static_cast<unsigned>(a.height + top + bottom)};
    }

    // The content's size (without the window manager's frame).
    std::pair<unsigned, unsigned> content_size(Window w) {
        XSync(display_, False);
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        return {static_cast<unsigned>(a.width), static_cast<unsigned>(a.height)};
    }

    // The frame once it has stopped changing for a while (the window
    // manager and the program may adjust it a few times after mapping).
    FrameGeometry settled_frame(Window w) {
        FrameGeometry last = frame_of(w);
        int same = 0;
        for (int i = 0; i < 100 && same < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto now = frame_of(w);
            same = now == last ? same + 1 : 0;
            last = now;
        }
        return last;
    }

    // Width and height of the first icon the window offers, or 0 x 0.
    std::pair<long, long> icon_size(Window w) {
        const auto icon = cardinals(w, atom("_NET_WM_ICON"));
        return icon.size() >= 2 ? std::make_pair(icon[0], icon[1]) : std::make_pair(0L, 0L);
    }

    bool maximized(Window w) {
        const auto states = atoms(w, atom("_NET_WM_STATE"));
        return states.count(atom("_NET_WM_STATE_MAXIMIZED_VERT")) && states.count(atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
    }

    bool iconic(Window w) { return wm_state(w) == IconicState; }

    // The window manager has taken the window over and shows it (it sets
    // WM_STATE when it does): from then on it acts on requests about it.
    bool managed(Window w) { return wm_state(w) == NormalState; }

    // What the close button of the title bar sends.
    void request_close(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom("WM_PROTOCOLS");
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }

    void request_maximize(Window w) { send_root_message(w, atom("_NET_WM_STATE"), {1, static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")), static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 1}); }

    void request_minimize(Window w) {
        XIconifyWindow(display_, w, DefaultScreen(display_));
        XFlush(display_);
    }

    // Moves the frame's top-left corner and sizes the content, as a drag of
    // the title bar and the border would.
    void request_move_resize(Window w, int x, int y, unsigned width, unsigned height) {
        // North-west gravity: x and y are the frame's corner; the size is the content's.
        const long gravity_and_flags = NorthWestGravity | (0xF << 8);
        send_root_message(w, atom("_NET_MOVERESIZE_WINDOW"), {gravity_and_flags, x, y, static_cast<long>(width), static_cast<long>(height)});
    }

    // The window's frame area as it is on the screen, written as PNG.
    // False when it could not be read or written.
    bool screenshot(Window w, const std::string& png_path, std::set<std::uint32_t>* colours = nullptr) {
        const auto f = frame_of(w);
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), f.x, f.y, f.width, f.height, AllPlanes, ZPixmap);
        if (!image) return false;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(f.width), static_cast<int>(f.height));
        auto* pixels = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (unsigned y = 0; y < f.height; ++y) {
            for (unsigned x = 0; x < f.width; ++x) {
                const auto p = static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y))) & 0xFFFFFFu;
                std::memcpy(pixels + y * stride + x * 4, &p, 4);
                if (colours) colours->insert(p);
            }
        }
        cairo_surface_mark_dirty(surface);
        XDestroyImage(image);
        const bool ok = cairo_surface_write_to_png(surface, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        return ok;
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    // The state the window manager gives the window in WM_STATE;
    // WithdrawnState while it has set none.
    long wm_state(Window w) {
        XSync(display_, False);
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom property = atom("WM_STATE");
        long state = WithdrawnState;
        if (XGetWindowProperty(display_, w, property, 0, 2, False, property, &type, &format, &n, &after, &data) ==
                Success &&
            data && n >= 1)
            state = reinterpret_cast<long*>(data)[0];
        if (data) XFree(data);
        return state;
    }

    std::optional<Window> search(Window w, const std::string& title) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable && title_of(w) == title) return w;
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return std::nullopt;
        std::optional<Window> found;
        for (unsigned i = 0; i < n && !found; ++i) found = search(children[i], title);
        if (children) XFree(children);
        return found;
    }

    std::optional<std::string> text_property(Window w, Atom property, Atom type) {
        Atom actual;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> out;
        if (XGetWindowProperty(display_, w, property, 0, 1024, False, type, &actual, &format, &n, &after, &data) ==
                Success &&
            data && actual == type)
            out = std::string(reinterpret_cast<char*>(data), n);
        if (data) XFree(data);
        return out;
    }

    std::vector<long> cardinals(Window w, Atom property) {
        Atom actual;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(display_, w, property, 0, 65536, False, XA_CARDINAL, &actual, &format, &n, &after, &data) ==
                Success &&
            data && format == 32)
            out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
        if (data) XFree(data);
        return out;
    }

    std::set<Atom> atoms(Window w, Atom property) {
        XSync(display_, False);
        Atom actual;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::set<Atom> out;
        if (XGetWindowProperty(display_, w, property, 0, 64, False, XA_ATOM, &actual, &format, &n, &after, &data) ==
                Success &&
            data && format == 32)
            out.insert(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + n);
        if (data) XFree(data);
        return out;
    }

    void send_root_message(Window w, Atom type, std::initializer_list<long> values) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        int i = 0;
        for (long v : values) e.xclient.data.l[i++] = v;
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(display_);
    }

    Display* display_;
};

}  // namespace vyr::test
