#pragma once
// A private X server (Xvfb) for windows that nobody else may see or touch.
//
// Xvfb picks a free display number itself (-displayfd), so servers started
// side by side never collide. Its screen is 1024x768 at depth 24, it listens
// on its local socket only and it does not reset when its last client goes
// (-noreset), so one server serves one program after another. On Linux the
// server also dies with the thread that started it, so a starter killed by a
// timeout leaves no server behind.

#include <sys/types.h>

#include <string>

struct xvfb_server {
    pid_t pid = -1;      // the Xvfb process; -1 while none runs
    std::string display; // ":N" once it accepts clients; empty before
};

// Starts Xvfb and waits until it accepts clients. Returns false and says why
// in *error (Xvfb not installed, or it did not come up, with its own output)
// when it could not be had.
bool xvfb_start(xvfb_server *server, std::string *error);

// Stops the server (SIGTERM, SIGKILL after five seconds) and reaps it. Does
// nothing when none runs.
void xvfb_stop(xvfb_server *server);

// Whether a server answers on the local socket of `display` (":N").
bool xvfb_reachable(const std::string &display);
