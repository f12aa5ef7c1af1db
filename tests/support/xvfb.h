#pragma once
// One private X server (Xvfb) per test program, so that windows opened by the
// tests, and by the programs they start, land on a display nobody else uses.
//
// The server is started on the first call of xvfb_display(): Xvfb picks a free
// display number itself (-displayfd), so test programs running in parallel
// never collide. Its screen is 1024x768 at depth 24 and it listens on its
// local socket only. DISPLAY is then set in this process's environment, so
// SDL in the test process and every child process started afterwards use the
// server; WAYLAND_DISPLAY is removed and SDL_VIDEODRIVER set to "x11" so that
// SDL does not pick another video back end. The server is stopped when the
// program exits, and also dies with the thread that started it (Linux), so a
// test program killed by a timeout leaves no server behind.
//
// A process started by the test program (a death test re-executing the test
// binary, for instance) that calls xvfb_display() reuses its parent's server
// instead of starting one of its own.

#include <string>

// The display name (":N") of the test program's X server, starting it on the
// first call. When the server cannot be started (Xvfb not installed, or it did
// not come up) the calling test fails with a message saying why and the result
// is empty; callers write ASSERT_FALSE(xvfb_display().empty()).
const std::string &xvfb_display();
