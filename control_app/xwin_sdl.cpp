#include "xwin_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "icon.h"

namespace {

SDL_Window *win = NULL; // the one window, NULL while none exists

// The window system is asked for events at most this often.
constexpr Uint64 PUMP_INTERVAL_MS = 5;
Uint64 last_pump = 0; // when it was last asked
bool pumped = false;  // whether it was asked since the window was made

// The surface the picture was last painted into whole, null before; a
// repaint of a part paints the whole picture into any other.
SDL_Surface *painted = NULL;
bool whole_due = false; // the window was uncovered since the last whole repaint

// Video drivers that draw into memory only.
bool shows_nothing(const char *driver)
{
    return SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0;
}

// Whether the user chose `driver` (SDL_VIDEODRIVER, a comma-separated list).
bool asked_for(const char *driver)
{
    const char *wanted = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (wanted == NULL) {
        return false;
    }
    const size_t len = strlen(driver);
    for (const char *p = wanted; *p != '\0';) {
        const char *end = strchr(p, ',');
        const size_t n = end != NULL ? static_cast<size_t>(end - p) : strlen(p);
        if (n == len && SDL_strncasecmp(p, driver, n) == 0) {
            return true;
        }
        p += n;
        if (*p == ',') {
            ++p;
        }
    }
    return false;
}

// Without a window system SDL falls back to a driver that shows nothing: a
// window nobody can see is no window. True when the video subsystem runs on
// a driver that shows nothing and was not asked for.
bool on_invisible_driver()
{
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver != NULL && shows_nothing(driver) && !asked_for(driver);
}

void report_no_display()
{
    const char *display = getenv("DISPLAY");
    fprintf(stderr, "ERROR: no display: cannot reach DISPLAY=%s\n", display != NULL ? display : "(unset)");
}

void set_hints()
{
    // The window is painted from its plain software surface. Left alone, SDL
    // may back that surface with an accelerated renderer, which re-creates
    // the window for OpenGL on the first redraw. The environment variable of
    // the same hint still overrides this default.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SIGINT and SIGTERM keep their effect: SDL would turn them into quit
    // events, which the program does not act on.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

} // namespace

void xwin_require_display()
{
    set_hints();
    // The video subsystem stays up: the window is made on this very
    // connection, so there is no moment without a client in which an X
    // server could reset and be gone when the window is made.
    const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!video || on_invisible_driver()) {
        report_no_display();
        // No window can be made: stop as a window that cannot be created does.
        CHECK(win != NULL);
    }
}

void xwin_release_display()
{
    CHECK(win == NULL);
    SDL_Quit();
}

int xwin_init(int width, int height)
{
    set_hints();

    // A failed initialisation is not reported here: window creation fails
    // and the check after it stops the program. After xwin_require_display
    // the subsystem is up already, and this only counts it once more.
    const int r = SDL_Init(SDL_INIT_VIDEO);
    CHECK(win == NULL);
    if (on_invisible_driver()) {
        report_no_display();
    } else {
        win = SDL_CreateWindow("VOK Semester Project", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               width, height, SDL_WINDOW_SHOWN);
    }
    CHECK(win != NULL);
    SDL_SetWindowTitle(win, "VOK SEM");

    // The surface only wraps the icon bytes; SDL reads them, never writes.
    SDL_Surface *icon = SDL_CreateRGBSurfaceFrom(const_cast<uint8_t *>(icon_rgb.data()), ICON_SIZE,
                                                 ICON_SIZE, 24, ICON_SIZE * 3, 0x0000FF, 0x00FF00,
                                                 0xFF0000, 0);
    SDL_SetWindowIcon(win, icon); // without a surface the window keeps no icon of its own
    SDL_FreeSurface(icon);
    pumped = false;
    painted = NULL;
    whole_due = false;
    return r;
}

void xwin_close()
{
    CHECK(win != NULL);
    SDL_DestroyWindow(win);
    win = NULL;
    painted = NULL;
    SDL_Quit();
}

namespace {

// Copies the rectangle rect_w x rect_h at (x, y) of the width x height image
// into the surface, clipped to what the image and the surface share, so that
// no read goes past the image and no write past the surface. Returns false
// when the surface cannot be locked.
bool copy_to_surface(SDL_Surface *s, int width, int height, const unsigned char *img, int x, int y, int rect_w,
                     int rect_h)
{
    const int x_end = std::min({x + rect_w, width, s->w});
    const int y_end = std::min({y + rect_h, height, s->h});
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (x >= x_end || y >= y_end) {
        return true;
    }
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0)
        return false;
    const int bpp = s->format->BytesPerPixel;
    // Byte offsets of the channels within a pixel; a fourth byte, if any, is
    // left as it is.
    const int r_at = s->format->Rshift / 8;
    const int g_at = s->format->Gshift / 8;
    const int b_at = s->format->Bshift / 8;
    const size_t src_pitch = static_cast<size_t>(width) * 3;
    unsigned char *const pixels = static_cast<unsigned char *>(s->pixels);
    for (int row = y; row < y_end; row++) {
        const unsigned char *src = img + static_cast<size_t>(row) * src_pitch + static_cast<size_t>(x) * 3;
        unsigned char *dst = pixels + static_cast<ptrdiff_t>(row) * s->pitch + static_cast<ptrdiff_t>(x) * bpp;
        for (int col = x; col < x_end; col++, src += 3, dst += bpp) {
            dst[r_at] = src[0];
            dst[g_at] = src[1];
            dst[b_at] = src[2];
        }
    }
    if (SDL_MUSTLOCK(s))
        SDL_UnlockSurface(s);
    return true;
}

} // namespace

void xwin_redraw(int width, int height, unsigned char *img)
{
    CHECK(img && win);
    SDL_Surface *s = SDL_GetWindowSurface(win);
    if (s == NULL)
        return;
    if (!copy_to_surface(s, width, height, img, 0, 0, width, height))
        return;
    SDL_UpdateWindowSurface(win);
    painted = s;
    whole_due = false;
}

void xwin_redraw_rect(int width, int height, unsigned char *img, int x, int y, int rect_w, int rect_h)
{
    CHECK(img && win);
    SDL_Surface *s = SDL_GetWindowSurface(win);
    if (s == NULL)
        return;
    if (s != painted || whole_due) {
        // A new surface holds nothing of the picture, and a window that was
        // uncovered shows what it showed before only where it is repainted:
        // all of it is.
        xwin_redraw(width, height, img);
        return;
    }
    if (!copy_to_surface(s, width, height, img, x, y, rect_w, rect_h))
        return;
    SDL_Rect rect{std::max(x, 0), std::max(y, 0), 0, 0};
    rect.w = std::min({x + rect_w, width, s->w}) - rect.x;
    rect.h = std::min({y + rect_h, height, s->h}) - rect.y;
    if (rect.w > 0 && rect.h > 0) {
        SDL_UpdateWindowSurfaceRects(win, &rect, 1);
    }
}

void xwin_poll_events()
{
    // Asking the window system costs a few system calls even when it has
    // nothing to say; during a stream of frames it is asked once per
    // PUMP_INTERVAL_MS, which keeps the window as responsive as a person
    // or a window manager can tell. Nothing in the window is acted on, the
    // close button included: whatever is queued is dropped.
    const Uint64 now = SDL_GetTicks64();
    if (!pumped || now - last_pump >= PUMP_INTERVAL_MS) {
        SDL_PumpEvents();
        last_pump = now;
        pumped = true;
    }
    // A window that was uncovered shows garbage where it was covered until
    // it is painted whole; the next repaint of a part paints all of it.
    SDL_Event ev;
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) > 0) {
        if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) {
            whole_due = true;
        }
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}
