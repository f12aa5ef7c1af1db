// A whole picture through the tap: the real control_app, the real
// frame_tap and the real comp_module on private FIFOs, started in that
// order (the application waits for the module through the tap), the window
// in a private X server. The picture is the expected one, pixel for pixel;
// the listing holds the whole dialogue, every field as sent, and the
// record's dump lists it again line for line.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "expected_picture.h"
#include "flush_handshake.h"
#include "frame_peer.h"
#include "mono_clock.h"
#include "tap_fixture.h"
#include "text_util.h"
#include "x11_capture.h"
#include "xvfb.h"

namespace {

using namespace tap_test;

constexpr const char *DONE_LINE = "INFO: Module reports the computation is done computing: ";

// The value of field `name` ("re" for " re=...") in a listing line, read
// back as the listing promises it can be: exactly.
double field(const std::string &line, const std::string &name)
{
    const size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no field " << name << " in " << line;
        return 0;
    }
    return std::strtod(line.c_str() + at + name.size() + 2, nullptr);
}

bool wait_for_count(const child_process &proc, const std::string &needle, size_t count, int timeout_ms)
{
    return wait_until([&] { return count_of(proc.stderr_text(), needle) >= count; }, timeout_ms);
}

// The lines of the handshake of handshake_through_module in `lines` from
// `first` on: its `tries` requests, the module's answers to those past its
// flush and the abort, in the order they passed, then the abort's MSG_OK,
// the first MSG_OK of the dialogue. Returns the index after it.
size_t skip_handshake(const std::vector<std::string> &lines, size_t first, int tries)
{
    size_t at = first;
    int asked = 0;
    int aborts = 0;
    for (; at < lines.size() && lines[at] != "mod>app MSG_OK"; ++at) {
        if (lines[at] == "app>mod MSG_GET_VERSION") {
            ++asked;
        } else if (lines[at] == "app>mod MSG_ABORT") {
            ++aborts;
        } else {
            EXPECT_EQ(lines[at], "mod>app MSG_VERSION 1.0.1") << "line " << at;
        }
    }
    EXPECT_EQ(asked, tries);
    EXPECT_EQ(aborts, 1);
    EXPECT_LT(at, lines.size()) << "no MSG_OK ends the handshake";
    return at + 1;
}

TEST(PictureThroughTheTap, EqualsTheExpectedPictureAndIsListedWhole)
{
    ASSERT_FALSE(xvfb_display().empty());
    tap_pipes pipes;
    ASSERT_TRUE(pipes.ok());
    const std::string record = pipes.dir.file("picture.rec");

    child_process app({TEST_BIN_DIR "/control_app", pipes.to_app, pipes.from_app});
    child_process tap({TAP_PATH, "--record", record, pipes.from_app, pipes.to_module, pipes.from_module,
                       pipes.to_app});
    child_process module({TEST_BIN_DIR "/comp_module", pipes.to_module, pipes.from_module});
    ASSERT_TRUE(app.started() && tap.started() && module.started());

    ASSERT_TRUE(module.wait_for_stderr("INFO: Create thread 'Alarm' OK", 10000)) << module.stderr_text();
    ASSERT_TRUE(app.wait_for_stderr("INFO: Create thread 'Pipe In' OK", 10000))
        << app.stderr_text() << tap.stderr_text();
    const x11_window win = x11_find_window(expected::WINDOW_TITLE);
    ASSERT_NE(win, 0u) << "no window titled " << expected::WINDOW_TITLE;
    // The announcement is listed before the handshake.
    ASSERT_TRUE(tap.wait_for_stdout(" mod>app MSG_STARTUP ", 10000)) << tap.stdout_text();
    // Both receivers throw away what arrives during their start-up flush:
    // the handshake returns once both are past it.
    const handshake_result h = handshake_through_module(pipes.from_app, app, 10000);
    ASSERT_TRUE(h.ok) << h.error << "\n" << app.stderr_text() << tap.stderr_text();

    ASSERT_TRUE(app.send_keys("s"));
    ASSERT_TRUE(app.wait_for_stderr(APP_OK_LINE, 5000, h.log_from)) << app.stderr_text();
    ASSERT_TRUE(app.send_keys("1"));
    ASSERT_TRUE(wait_for_count(app, DONE_LINE, 100, 240000))
        << count_of(app.stderr_text(), DONE_LINE) << " chunks done\n" << app.stderr_text().substr(0, 4000);
    EXPECT_EQ(count_of(app.stderr_text(), "WARN: "), 0u) << app.stderr_text().substr(0, 4000);
    EXPECT_EQ(count_of(app.stderr_text(), "ERROR: "), 0u) << app.stderr_text().substr(0, 4000);
    EXPECT_EQ(x11_wait_for_image(win, expected::W, expected::H, expected::colours(expected::julia_grid())), "");

    ASSERT_TRUE(app.send_keys("q"));
    EXPECT_EQ(app.wait_exit(5000), 0) << app.stderr_text();
    ASSERT_TRUE(module.send_keys("q"));
    EXPECT_EQ(module.wait_exit(5000), 0) << module.stderr_text();
    ASSERT_TRUE(tap.signal(SIGINT));
    ASSERT_EQ(tap.wait_exit(5000), 0) << tap.stderr_text();

    // The dialogue: the announcement, the handshake, the parameters, then
    // per chunk its request at its origin, the module's answer, the run of
    // its 3,072 counts and MSG_DONE.
    const std::string live = terminal_text(tap.stdout_text());
    const std::vector<std::string> lines = untimed_lines(live);
    ASSERT_GE(lines.size(), 1u) << live;
    EXPECT_EQ(lines[0], "mod>app MSG_STARTUP text=\"VOK-SEM-2\"");
    const size_t p = skip_handshake(lines, 1, h.tries);
    ASSERT_EQ(lines.size(), p + 2 + 4 * expected::CHUNKS) << live.substr(0, 4000);
    EXPECT_EQ(lines[p].rfind("app>mod MSG_SET_COMPUTE ", 0), 0u) << lines[p];
    EXPECT_EQ(field(lines[p], "c_re"), default_parameters::c_re);
    EXPECT_EQ(field(lines[p], "c_im"), default_parameters::c_im);
    EXPECT_EQ(field(lines[p], "d_re"), default_parameters::d_re);
    EXPECT_EQ(field(lines[p], "d_im"), default_parameters::d_im);
    EXPECT_EQ(field(lines[p], "n"), default_parameters::n);
    EXPECT_EQ(lines[p + 1], "mod>app MSG_OK");
    const std::vector<expected::origin> origins = expected::chunk_origins();
    for (int k = 0; k < expected::CHUNKS; ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        const std::string cid = "cid=" + std::to_string(k);
        const size_t first = p + 2 + 4 * static_cast<size_t>(k);
        const std::string &request = lines[first];
        EXPECT_EQ(request.rfind("app>mod MSG_COMPUTE " + cid + " re=", 0), 0u) << request;
        EXPECT_EQ(field(request, "re"), origins[k].re) << request;
        EXPECT_EQ(field(request, "im"), origins[k].im) << request;
        EXPECT_NE(request.find(" n_re=64 n_im=48"), std::string::npos) << request;
        EXPECT_EQ(lines[first + 1], "mod>app MSG_OK");
        EXPECT_EQ(lines[first + 2], "mod>app MSG_COMPUTE_DATA x3072 " + cid + " first=0,0 last=63,47");
        EXPECT_EQ(lines[first + 3], "mod>app MSG_DONE");
    }

    const tap_run dump = run_frame_tap({"--dump", record});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_TRUE(dump.out == live) << "the dump differs from the live listing";
}

} // namespace
