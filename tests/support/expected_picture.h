#pragma once
// What the control application must show with its defaults
// (reference_picture.h), and the read-back of its window, compared pixel
// for pixel.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reference_picture.h"

namespace expected {

using namespace reference;

// Whether the application's window shows exactly `rgb` (640 x 480 pixels of
// R, G, B) within `timeout_ms`; the repaint reaches the server a little after
// the application made it. On failure says where the picture differs.
::testing::AssertionResult window_shows(const std::vector<uint8_t> &rgb, int timeout_ms = 10000);

} // namespace expected
