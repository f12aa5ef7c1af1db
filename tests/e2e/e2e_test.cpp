// The whole system: the real comp_module and the real control_app on private
// FIFOs, each on a terminal of its own, the window in a private X server.
// The picture computed by the module chunk by chunk must be the picture the
// application computes itself, pixel for pixel, and both programs must quit
// cleanly on "q" with their terminals restored.

#include <gtest/gtest.h>

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "expected_picture.h"
#include "fifo_dir.h"
#include "flush_handshake.h"
#include "mono_clock.h"
#include "terminal_attrs.h"
#include "text_util.h"
#include "x11_capture.h"
#include "xvfb.h"

namespace {

constexpr int WIDTH = expected::W;
constexpr int HEIGHT = expected::H;
constexpr const char *DONE_LINE = "INFO: Module reports the computation is done computing: ";

bool wait_for_count(const child_process &proc, const std::string &needle, size_t count, int timeout_ms)
{
    return wait_until([&] { return count_of(proc.stderr_text(), needle) >= count; }, timeout_ms, 100);
}

TEST(WholeSystem, RemotePictureEqualsLocalPictureAndBothQuitCleanly)
{
    ASSERT_FALSE(xvfb_display().empty());
    fifo_dir pipes;
    ASSERT_TRUE(pipes.ok());

    child_process module({TEST_BIN_DIR "/comp_module", pipes.to_module, pipes.to_app});
    child_process app({TEST_BIN_DIR "/control_app", pipes.to_app, pipes.to_module});
    ASSERT_TRUE(module.started());
    ASSERT_TRUE(app.started());

    ASSERT_TRUE(module.wait_for_stderr("INFO: Create thread 'Alarm' OK", 10000)) << module.stderr_text();
    ASSERT_TRUE(app.wait_for_stderr("INFO: Create thread 'Pipe In' OK", 10000)) << app.stderr_text();
    const x11_window win = x11_find_window("VOK SEM");
    ASSERT_NE(win, 0u) << "no window titled VOK SEM";

    // Both receivers throw away what arrives during their start-up flush:
    // the handshake returns once both are past it.
    const handshake_result h = handshake_through_module(pipes.to_module, app, 10000);
    ASSERT_TRUE(h.ok) << h.error << "\n" << app.stderr_text();

    ASSERT_TRUE(app.send_keys("s"));
    ASSERT_TRUE(app.wait_for_stderr(APP_OK_LINE, 5000, h.log_from)) << app.stderr_text();
    ASSERT_TRUE(app.send_keys("1"));
    ASSERT_TRUE(wait_for_count(app, DONE_LINE, 100, 240000))
        << count_of(app.stderr_text(), DONE_LINE) << " chunks done\n" << app.stderr_text().substr(0, 4000);
    EXPECT_EQ(count_of(app.stderr_text(), "INFO: Prepare new chunk of data cid: "), 99u);
    EXPECT_EQ(count_of(app.stderr_text(), "WARN: "), 0u) << app.stderr_text().substr(0, 4000);
    EXPECT_EQ(count_of(app.stderr_text(), "ERROR: "), 0u);

    // The "done computing" line comes before the last repaint: wait for the
    // picture instead of taking the first capture.
    const std::vector<uint8_t> expected = expected::colours(expected::julia_grid());
    // What "l" leaves: every count 1.
    const std::vector<uint8_t> cleared =
        expected::colours(std::vector<uint8_t>(static_cast<size_t>(WIDTH) * HEIGHT, 1));
    EXPECT_EQ(x11_wait_for_image(win, WIDTH, HEIGHT, expected), "") << "the remote picture";

    // The application computes the same picture itself.
    ASSERT_TRUE(app.send_keys("l"));
    ASSERT_EQ(x11_wait_for_image(win, WIDTH, HEIGHT, cleared), "") << "the cleared picture";
    ASSERT_TRUE(app.send_keys("c"));
    EXPECT_EQ(x11_wait_for_image(win, WIDTH, HEIGHT, expected), "") << "the local picture";
    const size_t before_g = app.stderr_text().size();
    ASSERT_TRUE(app.send_keys("g"));
    ASSERT_TRUE(app.wait_for_stderr(APP_VERSION_LINE, 30000, before_g)) << app.stderr_text().substr(0, 2000);

    ASSERT_TRUE(app.send_keys("q"));
    EXPECT_EQ(app.wait_exit(5000), 0) << child_process::describe(app.wait_exit(0)) << app.stderr_text();
    ASSERT_TRUE(module.send_keys("q"));
    EXPECT_EQ(module.wait_exit(5000), 0) << child_process::describe(module.wait_exit(0)) << module.stderr_text();

    struct termios now {};
    ASSERT_TRUE(app.slave_termios(&now));
    EXPECT_TRUE(same_terminal(now, app.initial_termios)) << "control_app left its terminal changed";
    ASSERT_TRUE(module.slave_termios(&now));
    EXPECT_TRUE(same_terminal(now, module.initial_termios)) << "comp_module left its terminal changed";
    EXPECT_TRUE(x11_wait_window_gone(win, 5000));
}

} // namespace
