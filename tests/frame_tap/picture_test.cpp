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
    // Both receivers throw away what arrives in their first quiet half second.
    sleep_ms(1200);

    ASSERT_TRUE(app.send_keys("s"));
    ASSERT_TRUE(app.wait_for_stderr("INFO: Receive ok from module", 5000)) << app.stderr_text();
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

    // The dialogue: the announcement, the parameters, then per chunk its
    // request at its origin, the module's answer, the run of its 3,072
    // counts and MSG_DONE.
    const std::string live = terminal_text(tap.stdout_text());
    const std::vector<std::string> lines = untimed_lines(live);
    ASSERT_EQ(lines.size(), 3u + 4 * expected::CHUNKS) << live.substr(0, 4000);
    EXPECT_EQ(lines[0], "mod>app MSG_STARTUP text=\"VOK-SEM-2\"");
    EXPECT_EQ(lines[1].rfind("app>mod MSG_SET_COMPUTE ", 0), 0u) << lines[1];
    EXPECT_EQ(field(lines[1], "c_re"), default_parameters::c_re);
    EXPECT_EQ(field(lines[1], "c_im"), default_parameters::c_im);
    EXPECT_EQ(field(lines[1], "d_re"), default_parameters::d_re);
    EXPECT_EQ(field(lines[1], "d_im"), default_parameters::d_im);
    EXPECT_EQ(field(lines[1], "n"), default_parameters::n);
    EXPECT_EQ(lines[2], "mod>app MSG_OK");
    const std::vector<expected::origin> origins = expected::chunk_origins();
    for (int k = 0; k < expected::CHUNKS; ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        const std::string cid = "cid=" + std::to_string(k);
        const std::string &request = lines[3 + 4 * k];
        EXPECT_EQ(request.rfind("app>mod MSG_COMPUTE " + cid + " re=", 0), 0u) << request;
        EXPECT_EQ(field(request, "re"), origins[k].re) << request;
        EXPECT_EQ(field(request, "im"), origins[k].im) << request;
        EXPECT_NE(request.find(" n_re=64 n_im=48"), std::string::npos) << request;
        EXPECT_EQ(lines[4 + 4 * k], "mod>app MSG_OK");
        EXPECT_EQ(lines[5 + 4 * k], "mod>app MSG_COMPUTE_DATA x3072 " + cid + " first=0,0 last=63,47");
        EXPECT_EQ(lines[6 + 4 * k], "mod>app MSG_DONE");
    }

    const tap_run dump = run_frame_tap({"--dump", record});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_TRUE(dump.out == live) << "the dump differs from the live listing";
}

} // namespace
