#include "x11_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "mono_clock.h"

namespace {

// Xlib has one error handler per process. While one of these functions talks
// to the server, errors on its own connection are recorded instead of ending
// the program; errors on any other connection (SDL's, in a test that runs SDL
// in the same process) still go to the handler that was installed before.
std::mutex x11_mtx;
thread_local std::string thread_display; // x11_use_display; empty: DISPLAY
Display *guarded = nullptr;
int guarded_error = 0; // first error code seen on `guarded`, 0 for none
XErrorHandler previous_handler = nullptr;

int record_error(Display *dpy, XErrorEvent *ev)
{
    if (dpy == guarded) {
        if (guarded_error == 0)
            guarded_error = ev->error_code;
        return 0;
    }
    return previous_handler ? previous_handler(dpy, ev) : 0;
}

// One connection for the length of one public call.
struct connection {
    std::unique_lock<std::mutex> lock{x11_mtx};
    Display *dpy = nullptr;

    connection()
    {
        dpy = XOpenDisplay(thread_display.empty() ? nullptr : thread_display.c_str());
        if (dpy) {
            guarded = dpy;
            guarded_error = 0;
            previous_handler = XSetErrorHandler(record_error);
        }
    }
    ~connection()
    {
        if (dpy) {
            XSync(dpy, False);
            XSetErrorHandler(previous_handler);
            guarded = nullptr;
            XCloseDisplay(dpy);
        }
    }
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // Waits for the server to have handled every request so far; true if none
    // of them failed. Clears the record either way.
    bool no_errors()
    {
        XSync(dpy, False);
        const bool ok = guarded_error == 0;
        guarded_error = 0;
        return ok;
    }
};

bool read_property(connection &c, Window win, Atom name, x11_property *out)
{
    Atom type = None;
    int format = 0;
    unsigned long nitems = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    const int r = XGetWindowProperty(c.dpy, win, name, 0, 1L << 24, False, AnyPropertyType, &type,
                                     &format, &nitems, &after, &data);
    const bool ok = c.no_errors() && r == Success && type != None;
    if (ok) {
        out->format = format;
        out->items.clear();
        out->items.reserve(nitems);
        for (unsigned long i = 0; i < nitems; i++) {
            if (format == 32)
                out->items.push_back(reinterpret_cast<unsigned long *>(data)[i]);
            else if (format == 16)
                out->items.push_back(reinterpret_cast<unsigned short *>(data)[i]);
            else
                out->items.push_back(data[i]);
        }
        char *type_name = XGetAtomName(c.dpy, type);
        out->type = type_name ? type_name : "";
        if (type_name)
            XFree(type_name);
    }
    if (data)
        XFree(data);
    return ok;
}

std::string title_of(connection &c, Window win)
{
    x11_property p;
    for (const char *name : {"_NET_WM_NAME", "WM_NAME"}) {
        if (read_property(c, win, XInternAtom(c.dpy, name, False), &p) && p.format == 8) {
            std::string text;
            for (unsigned long b : p.items)
                text += static_cast<char>(b);
            return text;
        }
    }
    return "";
}

// Every window below `parent`, depth first.
void collect_windows(connection &c, Window parent, std::vector<Window> *all)
{
    Window root_ret = 0;
    Window parent_ret = 0;
    Window *children = nullptr;
    unsigned int n = 0;
    const Status st = XQueryTree(c.dpy, parent, &root_ret, &parent_ret, &children, &n);
    if (!c.no_errors() || !st)
        return;
    std::vector<Window> list(children, children + n);
    if (children)
        XFree(children);
    for (Window w : list) {
        all->push_back(w);
        collect_windows(c, w, all);
    }
}

std::vector<Window> windows_titled(connection &c, const std::string &title)
{
    std::vector<Window> all;
    collect_windows(c, DefaultRootWindow(c.dpy), &all);
    std::vector<Window> found;
    for (Window w : all)
        if (title_of(c, w) == title)
            found.push_back(w);
    return found;
}

bool attributes(connection &c, Window win, XWindowAttributes *attr)
{
    const Status st = XGetWindowAttributes(c.dpy, win, attr);
    return c.no_errors() && st;
}

// An 8-bit channel value from a pixel and the channel's (contiguous) mask.
uint8_t channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    const int shift = __builtin_ctzl(mask);
    const unsigned long max = mask >> shift;
    const unsigned long v = (pixel & mask) >> shift;
    if (max == 255)
        return static_cast<uint8_t>(v);
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

} // namespace

void x11_use_display(const std::string &display)
{
    thread_display = display;
}

x11_window x11_find_window(const std::string &title, int timeout_ms)
{
    x11_window found = 0;
    wait_until(
        [&] {
            connection c;
            if (c.dpy) {
                for (Window w : windows_titled(c, title)) {
                    XWindowAttributes attr;
                    if (attributes(c, w, &attr) && attr.map_state == IsViewable) {
                        found = w;
                        return true;
                    }
                }
            }
            return false;
        },
        timeout_ms, 20);
    return found;
}

x11_window x11_find_window_of_process(long pid, int timeout_ms)
{
    x11_window found = 0;
    wait_until(
        [&] {
            connection c;
            if (!c.dpy)
                return false;
            const Atom pid_atom = XInternAtom(c.dpy, "_NET_WM_PID", False);
            std::vector<Window> all;
            collect_windows(c, DefaultRootWindow(c.dpy), &all);
            for (Window w : all) {
                x11_property p;
                XWindowAttributes attr;
                if (read_property(c, w, pid_atom, &p) && p.format == 32 && p.items.size() == 1 &&
                    static_cast<long>(p.items[0]) == pid && attributes(c, w, &attr) && attr.map_state == IsViewable) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        timeout_ms, 20);
    return found;
}

bool x11_title_exists(const std::string &title)
{
    connection c;
    return c.dpy && !windows_titled(c, title).empty();
}

bool x11_window_exists(x11_window win)
{
    connection c;
    XWindowAttributes attr;
    return c.dpy && attributes(c, win, &attr);
}

bool x11_wait_window_gone(x11_window win, int timeout_ms)
{
    return wait_until([&] { return !x11_window_exists(win); }, timeout_ms, 20);
}

std::string x11_window_title(x11_window win)
{
    connection c;
    return c.dpy ? title_of(c, win) : "";
}

bool x11_window_size(x11_window win, int *width, int *height)
{
    connection c;
    XWindowAttributes attr;
    if (!c.dpy || !attributes(c, win, &attr))
        return false;
    *width = attr.width;
    *height = attr.height;
    return true;
}

bool x11_capture(x11_window win, x11_image *out, std::string *error)
{
    auto fail = [error](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    connection c;
    if (!c.dpy)
        return fail("cannot connect to the X server (DISPLAY not set or server gone)");
    XWindowAttributes attr;
    if (!attributes(c, win, &attr))
        return fail("the window does not exist");
    if (attr.map_state != IsViewable)
        return fail("the window is not viewable");
    if (attr.visual->c_class != TrueColor && attr.visual->c_class != DirectColor)
        return fail("the window's visual is not true colour");

    XImage *img = XGetImage(c.dpy, win, 0, 0, static_cast<unsigned>(attr.width),
                            static_cast<unsigned>(attr.height), AllPlanes, ZPixmap);
    if (!c.no_errors() || !img) {
        if (img)
            XDestroyImage(img);
        return fail("XGetImage failed");
    }
    const unsigned long rmask = attr.visual->red_mask;
    const unsigned long gmask = attr.visual->green_mask;
    const unsigned long bmask = attr.visual->blue_mask;
    out->width = attr.width;
    out->height = attr.height;
    out->rgb.resize(static_cast<size_t>(attr.width) * static_cast<size_t>(attr.height) * 3);
    size_t k = 0;
    for (int y = 0; y < attr.height; y++) {
        for (int x = 0; x < attr.width; x++) {
            const unsigned long p = XGetPixel(img, x, y);
            out->rgb[k++] = channel(p, rmask);
            out->rgb[k++] = channel(p, gmask);
            out->rgb[k++] = channel(p, bmask);
        }
    }
    XDestroyImage(img);
    return true;
}

bool x11_get_property(x11_window win, const std::string &name, x11_property *out)
{
    connection c;
    return c.dpy && read_property(c, win, XInternAtom(c.dpy, name.c_str(), False), out);
}

bool x11_send_delete_window(x11_window win)
{
    connection c;
    if (!c.dpy)
        return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(c.dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(c.dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    const Status st = XSendEvent(c.dpy, win, False, NoEventMask, &ev);
    return c.no_errors() && st;
}

bool x11_spoil_window(x11_window win, unsigned long pixel)
{
    connection c;
    if (!c.dpy)
        return false;
    XWindowAttributes attr;
    if (!attributes(c, win, &attr))
        return false;
    GC gc = XCreateGC(c.dpy, win, 0, nullptr);
    XSetForeground(c.dpy, gc, pixel);
    XFillRectangle(c.dpy, win, gc, 0, 0, static_cast<unsigned>(attr.width), static_cast<unsigned>(attr.height));
    XFreeGC(c.dpy, gc);
    XEvent ev{};
    ev.xexpose.type = Expose;
    ev.xexpose.window = win;
    ev.xexpose.width = attr.width;
    ev.xexpose.height = attr.height;
    const Status st = XSendEvent(c.dpy, win, False, ExposureMask, &ev);
    XSync(c.dpy, False);
    return c.no_errors() && st;
}

std::string x11_wait_for_image(x11_window win, int width, int height, const std::vector<uint8_t> &rgb,
                               int timeout_ms)
{
    x11_image shot;
    std::string error;
    const bool shown = wait_until(
        [&] {
            error.clear();
            const bool captured = x11_capture(win, &shot, &error);
            return captured && shot.width == width && shot.height == height && shot.rgb == rgb;
        },
        timeout_ms, 50);
    if (shown) {
        return "";
    }
    if (!error.empty()) {
        return "capture failed: " + error;
    }
    if (shot.width != width || shot.height != height) {
        return "window is " + std::to_string(shot.width) + "x" + std::to_string(shot.height) + ", not " +
               std::to_string(width) + "x" + std::to_string(height);
    }
    size_t wrong = 0;
    size_t first = 0;
    for (size_t i = 0; i + 2 < rgb.size() && i + 2 < shot.rgb.size(); i += 3) {
        if (shot.rgb[i] != rgb[i] || shot.rgb[i + 1] != rgb[i + 1] || shot.rgb[i + 2] != rgb[i + 2]) {
            if (wrong++ == 0) {
                first = i;
            }
        }
    }
    if (wrong == 0) {
        return "the image to compare has " + std::to_string(rgb.size()) + " bytes, not " +
               std::to_string(shot.rgb.size());
    }
    char where[200];
    std::snprintf(where, sizeof(where), "%zu pixels differ; first at x %zu y %zu: shown %d,%d,%d expected %d,%d,%d",
                  wrong, first / 3 % width, first / 3 / width, shot.rgb[first], shot.rgb[first + 1],
                  shot.rgb[first + 2], rgb[first], rgb[first + 1], rgb[first + 2]);
    return where;
}
