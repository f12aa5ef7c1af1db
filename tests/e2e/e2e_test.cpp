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
#include "fifo_dir.h"
#include "julia.h"
#include "x11_capture.h"
#include "xvfb.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr uint8_t LIMIT = 60;
constexpr const char *DONE_LINE = "INFO: Module reports the computation is done computing: ";

int count_of(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

bool wait_for_count(const child_process &proc, const std::string &needle, int count, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 100) {
        if (count_of(proc.stderr_text(), needle) >= count) {
            return true;
        }
        struct timespec ts {0, 100 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return count_of(proc.stderr_text(), needle) >= count;
}

// The default picture computed here, independently of both programs: chunks
// of 64 x 48 from the top left, each chunk's origin accumulated step by step
// as the schedule does, every pixel at origin + index x step.
std::vector<uint8_t> expected_image()
{
    const double re_min = -1.6, re_max = 1.6, im_min = -1.1, im_max = 1.1;
    const double d_re = (re_max - re_min) / (1.0 * WIDTH);
    const double d_im = -(im_max - im_min) / (1.0 * HEIGHT);
    std::vector<uint8_t> grid(WIDTH * HEIGHT);
    double chunk_re = re_min;
    double chunk_im = im_max;
    int cur_x = 0;
    int cur_y = 0;
    for (int chunk = 0; chunk < 100; ++chunk) {
        for (int row = 0; row < 48; ++row) {
            for (int col = 0; col < 64; ++col) {
                grid[(cur_x + col) + (cur_y + row) * WIDTH] =
                    julia_iterations(LIMIT, -0.4, 0.6, chunk_re + col * d_re, chunk_im + row * d_im);
            }
        }
        cur_x += 64;
        chunk_re = 64 * d_re + chunk_re;
        if (chunk_re >= re_max) {
            chunk_re = re_min;
            chunk_im = 48 * d_im + chunk_im;
            cur_x = 0;
            cur_y += 48;
        }
    }
    std::vector<uint8_t> img(WIDTH * HEIGHT * 3);
    grid_to_image(WIDTH, HEIGHT, grid.data(), LIMIT + 1, img.data());
    return img;
}

// A cleared grid: every count 1, coloured with the limit 61.
std::vector<uint8_t> cleared_image()
{
    std::vector<uint8_t> grid(WIDTH * HEIGHT, 1);
    std::vector<uint8_t> img(WIDTH * HEIGHT * 3);
    grid_to_image(WIDTH, HEIGHT, grid.data(), LIMIT + 1, img.data());
    return img;
}

bool same_terminal(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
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

    // Both receivers throw away what arrives in their first quiet half second.
    struct timespec settle {1, 200 * 1000 * 1000};
    nanosleep(&settle, nullptr);

    ASSERT_TRUE(app.send_keys("s"));
    ASSERT_TRUE(app.wait_for_stderr("INFO: Receive ok from module", 5000)) << app.stderr_text();
    ASSERT_TRUE(app.send_keys("1"));
    ASSERT_TRUE(wait_for_count(app, DONE_LINE, 100, 240000))
        << count_of(app.stderr_text(), DONE_LINE) << " chunks done\n" << app.stderr_text().substr(0, 4000);
    EXPECT_EQ(count_of(app.stderr_text(), "INFO: Prepare new chunk of data cid: "), 99);
    EXPECT_EQ(count_of(app.stderr_text(), "WARN: "), 0) << app.stderr_text().substr(0, 4000);
    EXPECT_EQ(count_of(app.stderr_text(), "ERROR: "), 0);

    // The "done computing" line comes before the last repaint: wait for the
    // picture instead of taking the first capture.
    const std::vector<uint8_t> expected = expected_image();
    EXPECT_EQ(x11_wait_for_image(win, WIDTH, HEIGHT, expected), "") << "the remote picture";

    // The application computes the same picture itself.
    ASSERT_TRUE(app.send_keys("l"));
    ASSERT_EQ(x11_wait_for_image(win, WIDTH, HEIGHT, cleared_image()), "") << "the cleared picture";
    ASSERT_TRUE(app.send_keys("c"));
    EXPECT_EQ(x11_wait_for_image(win, WIDTH, HEIGHT, expected), "") << "the local picture";
    ASSERT_TRUE(app.send_keys("g"));
    ASSERT_TRUE(app.wait_for_stderr("INFO: Module ver. 1.0-p1", 30000)) << app.stderr_text().substr(0, 2000);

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
