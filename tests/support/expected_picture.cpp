#include "expected_picture.h"

#include <string>

#include "x11_capture.h"

namespace expected {

::testing::AssertionResult window_shows(const std::vector<uint8_t> &rgb, int timeout_ms)
{
    // The search and the comparison each get the full timeout_ms, so a failing call can take about
    // twice that.
    const x11_window win = x11_find_window(WINDOW_TITLE, timeout_ms);
    if (win == 0) {
        return ::testing::AssertionFailure() << "no viewable window titled " << WINDOW_TITLE;
    }
    const std::string why = x11_wait_for_image(win, W, H, rgb, timeout_ms);
    if (!why.empty()) {
        return ::testing::AssertionFailure() << why;
    }
    return ::testing::AssertionSuccess();
}

} // namespace expected
