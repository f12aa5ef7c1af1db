// scripts/private-xvfb.sh, the X server of `RUN_HEADLESS=1 bash
// scripts/run.sh`, scripts/make-picture.sh and bench/compare.sh, started as
// those scripts start it. Its server must not reset when its last client
// disconnects: control_app checks the display with one connection and opens
// its window with the next, and a reset in between ends it. A reset clears
// the root window's properties, so a property set by a client that then
// disconnects tells whether the server has reset since.

#include <poll.h>

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "fifo_dir.h"

// Last: Xlib's macros (None, Bool, Status) would clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

const std::string SCRIPT = TEST_SOURCE_DIR "/scripts/private-xvfb.sh";
const char *const MARK = "JULIA_TEST_MARK";

// Opens the display, runs `body` with it, closes it again.
template <typename Body>
bool with_display(const std::string &display, Body body)
{
    Display *d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        return false;
    }
    body(d);
    XCloseDisplay(d);
    return true;
}

bool mark_present(Display *d)
{
    const Atom mark = XInternAtom(d, MARK, True);
    if (mark == None) {
        return false; // a reset forgets the atoms that clients made, too
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const int r = XGetWindowProperty(d, DefaultRootWindow(d), mark, 0, 1, False, XA_CARDINAL, &type, &format,
                                     &count, &after, &data);
    const bool present = r == Success && type == XA_CARDINAL && count == 1;
    if (data != nullptr) {
        XFree(data);
    }
    return present;
}

class PrivateXvfb : public ::testing::TestWithParam<const char *> {};

TEST_P(PrivateXvfb, ServerKeepsItsStateWhenItsLastClientDisconnects)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    // The script's shell keeps the server until its input ends, then stops
    // it as the scripts do.
    const std::string start = std::string(". \"$0\"; start_private_xvfb \"$1\" ") + GetParam() +
                              " || exit 1; echo \"display $DISPLAY pid $xvfb_pid.\"; read -r _; "
                              "kill \"$xvfb_pid\"";
    child_process shell({"bash", "-c", start, SCRIPT, dir.path});
    ASSERT_TRUE(shell.wait_for_stdout(".\r\n", 20000)) << shell.stdout_text() << shell.stderr_text();
    const std::string out = shell.stdout_text();
    const size_t at = out.find("display ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string display = out.substr(at + 8, out.find(' ', at + 8) - at - 8);

    ASSERT_TRUE(with_display(display, [](Display *d) {
        const Atom mark = XInternAtom(d, MARK, False);
        const unsigned long value = 1;
        XChangeProperty(d, DefaultRootWindow(d), mark, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&value), 1);
        XSync(d, False);
    })) << display;
    // Each look is the server's only client, and its close is the last
    // client going: a server that resets would lose the mark after one of
    // them, or refuse one of the connections while it resets.
    for (int look = 0; look < 20; ++look) {
        SCOPED_TRACE("look " + std::to_string(look));
        bool present = false;
        ASSERT_TRUE(with_display(display, [&](Display *d) { present = mark_present(d); }))
            << "the connection was refused";
        ASSERT_TRUE(present) << "the server has reset";
        poll(nullptr, 0, 20); // time for the server to see the close
    }

    ASSERT_TRUE(shell.send_keys("\n"));
    EXPECT_EQ(shell.wait_exit(10000), 0) << shell.stderr_text();
}

// As make-picture.sh and compare.sh start it, and as run.sh does (a session
// of its own).
INSTANTIATE_TEST_SUITE_P(Starts, PrivateXvfb, ::testing::Values("", "--own-session"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(*info.param ? "OwnSession" : "Plain");
                         });

} // namespace
