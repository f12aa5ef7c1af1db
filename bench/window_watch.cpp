// window_watch: a helper of bench/compare.sh that tells when a window
// changes on screen.
//
//   window_watch -m MAPPED -d DAMAGE [-r READY]
//       Connects to the X server of DISPLAY (and then makes the file READY,
//       if given: from then on no window mapped escapes it), writes to
//       MAPPED the time at
//       which the first top-level window is mapped there (the only program
//       on the private server of a picture is control_app), then to DAMAGE,
//       a line each, the time of every change of that window's contents as
//       the server reports it (XDamage): when a repaint has reached the
//       screen. Ends when the window is destroyed, or on SIGTERM. Times are
//       CLOCK_MONOTONIC seconds, taken when the event is read.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mono_seconds.h"

namespace {

volatile sig_atomic_t stop = 0;

void on_stop(int)
{
    stop = 1;
}

void stamp(FILE *out)
{
    fprintf(out, "%s\n", seconds_text(now_ns()).c_str());
    fflush(out);
}

// A window gone between two requests is no failure of the watch.
int ignore_errors(Display *, XErrorEvent *)
{
    return 0;
}

int usage()
{
    fprintf(stderr, "usage: window_watch -m MAPPED -d DAMAGE [-r READY]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const char *mapped_path = nullptr;
    const char *damage_path = nullptr;
    const char *ready_path = nullptr;
    if (argc % 2 == 0) {
        return usage();
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "-m") == 0) {
            mapped_path = argv[i + 1];
        } else if (strcmp(argv[i], "-d") == 0) {
            damage_path = argv[i + 1];
        } else if (strcmp(argv[i], "-r") == 0) {
            ready_path = argv[i + 1];
        } else {
            return usage();
        }
    }
    if (mapped_path == nullptr || damage_path == nullptr) {
        return usage();
    }
    FILE *mapped = fopen(mapped_path, "w");
    FILE *damage = fopen(damage_path, "w");
    Display *dpy = XOpenDisplay(nullptr);
    int damage_event = 0;
    int damage_error = 0;
    if (mapped == nullptr || damage == nullptr || dpy == nullptr ||
        !XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
        fprintf(stderr, "window_watch: no X server with the damage extension, or the files cannot be written\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
    if (ready_path != nullptr) {
        FILE *ready = fopen(ready_path, "w");
        if (ready == nullptr || fclose(ready) != 0) {
            fprintf(stderr, "window_watch: %s cannot be written\n", ready_path);
            return 1;
        }
    }
    Window win = 0;
    Damage watched = 0;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    while (!stop) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && win == 0 && ev.xmap.event == DefaultRootWindow(dpy)) {
                stamp(mapped);
                win = ev.xmap.window;
                watched = XDamageCreate(dpy, win, XDamageReportNonEmpty);
            } else if (ev.type == DestroyNotify && win != 0 && ev.xdestroywindow.window == win) {
                stop = 1;
            } else if (ev.type == damage_event + XDamageNotify) {
                stamp(damage);
                // Cleared, so that the next change is reported again.
                XDamageSubtract(dpy, watched, None, None);
            }
        }
        XFlush(dpy);
        // Xlib may have read events off the connection while it wrote (the
        // socket then shows nothing new to poll): those are handled first.
        if (XEventsQueued(dpy, QueuedAlready) > 0) {
            continue;
        }
        if (poll(&p, 1, 100) < 0 && errno != EINTR) {
            break;
        }
    }
    fclose(mapped);
    fclose(damage);
    XCloseDisplay(dpy);
    return 0;
}
