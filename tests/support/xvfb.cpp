#include "xvfb.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "xvfb_server.h"

namespace {

// Set by the program that started the server, inherited by its children: the
// display they reuse.
constexpr const char *INHERITED_ENV = "TEST_XVFB_DISPLAY";

struct server {
    bool tried = false;  // the first call has run (successfully or not)
    xvfb_server x;       // the server this program started, if any
    pid_t owner = -1;    // the process that started it and must stop it
    std::string display; // ":N", empty when there is no server
    std::string error;   // why the server could not be had, empty on success
};

server srv;
std::mutex srv_mtx;

void point_environment_at(const std::string &display)
{
    setenv("DISPLAY", display.c_str(), 1);
    setenv(INHERITED_ENV, display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
}

void stop_server()
{
    // A forked child (a death test) inherits this handler but not the server.
    if (getpid() == srv.owner)
        xvfb_stop(&srv.x);
}

} // namespace

const std::string &xvfb_display()
{
    static const std::string none;
    std::lock_guard<std::mutex> lock(srv_mtx);
    if (!srv.tried) {
        srv.tried = true;
        const char *inherited = std::getenv(INHERITED_ENV);
        if (inherited && xvfb_reachable(inherited)) {
            srv.display = inherited;
        } else if (xvfb_start(&srv.x, &srv.error)) {
            srv.owner = getpid();
            srv.display = srv.x.display;
            std::atexit(stop_server);
        }
        if (!srv.display.empty())
            point_environment_at(srv.display);
    }
    if (srv.display.empty()) {
        ADD_FAILURE() << "no X server for the window tests: " << srv.error;
        return none;
    }
    return srv.display;
}
