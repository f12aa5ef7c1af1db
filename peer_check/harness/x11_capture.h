#pragma once
// Reads back from the X server what a window shows, and plays the window
// manager's part where a test needs it (the close button). Every function
// opens its own connection to the server named by DISPLAY (see xvfb.h), or
// by x11_use_display for the calling thread, does
// its work and closes it again, so it sees only what has reached the server.
// X protocol errors (a window destroyed meanwhile, say) are caught and turn
// into a failed result; they never stop the program.
//
// Xlib is kept out of this header: windows are plain XIDs.

#include <cstdint>
#include <string>
#include <vector>

using x11_window = unsigned long; // an X window id; 0 means none

// The server that this thread's calls talk to from now on (":N"); "" for
// the one DISPLAY names. Windows of one server may cover each other, and
// what a window shows is read from the screen: programs whose windows are
// compared side by side each get a server of their own.
void x11_use_display(const std::string &display);

// Waits up to timeout_ms for a window titled `title` (_NET_WM_NAME or WM_NAME)
// to be mapped and viewable, searching every window below the root (without a
// window manager the top-level windows are the root's children). Returns the
// window, or 0 when none was viewable in time. With several such windows (a
// death test's child shares its parent's server) any one of them is returned.
x11_window x11_find_window(const std::string &title, int timeout_ms = 10000);

// Waits up to timeout_ms for a mapped, viewable window that the process
// `pid` made, as its _NET_WM_PID property says (SDL sets it, as most
// toolkits do), whatever its title: windows of programs that share one
// server are told apart by it. Returns the window, or 0.
x11_window x11_find_window_of_process(long pid, int timeout_ms = 10000);

// Whether a window with that title exists at all, mapped or not.
bool x11_title_exists(const std::string &title);

// Whether the server still knows the window.
bool x11_window_exists(x11_window win);

// Waits up to timeout_ms until the server no longer knows the window.
bool x11_wait_window_gone(x11_window win, int timeout_ms = 10000);

// The window's title: _NET_WM_NAME (UTF-8) if set, else WM_NAME; "" if neither.
std::string x11_window_title(x11_window win);

// The window's inside size; false if the window is gone.
bool x11_window_size(x11_window win, int *width, int *height);

struct x11_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // width * height * 3 bytes, rows top down, R, G, B
};

// The pixels the window shows, read with XGetImage and converted to 8-bit
// R, G, B through the channel masks of the window's visual. The window must
// be viewable. On failure returns false and says why in *error (if given).
bool x11_capture(x11_window win, x11_image *out, std::string *error = nullptr);

// Waits up to timeout_ms until the window shows exactly `rgb` (width x height
// pixels of R, G, B, rows top down): a repaint reaches the server some time
// after the program made it, and its log line may come first. Returns "" once
// the window shows it; otherwise why not, from the last capture (how many
// pixels differ and the first of them, or why the capture failed).
std::string x11_wait_for_image(x11_window win, int width, int height, const std::vector<uint8_t> &rgb,
                               int timeout_ms = 10000);

struct x11_property {
    std::string type;                 // name of the property's type atom, e.g. "CARDINAL"
    int format = 0;                   // 8, 16 or 32 bits per item
    std::vector<unsigned long> items; // every item, widened (format-32 items as Xlib's longs)
};

// Reads the whole property `name` of the window; false if the window or the
// property does not exist.
bool x11_get_property(x11_window win, const std::string &name, x11_property *out);

// Sends the window what a window manager sends when its close button is
// pressed: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. False if
// the window is gone.
bool x11_send_delete_window(x11_window win);

// Plays a window uncovered after another lay over it: paints the whole
// window in `pixel` (a value of the window's visual) and sends it an Expose
// event, which a program answers by painting itself again. False if the
// window is gone.
bool x11_spoil_window(x11_window win, unsigned long pixel);
