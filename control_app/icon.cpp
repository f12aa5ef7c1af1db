#include "icon.h"

#include <cstddef>

#include "julia.h"

// The icon is a small Julia set of the picture's own constant and palette:
// each pixel is the escape count at the pixel's centre over the square
// -1.2 .. 1.2, coloured like the picture (limit 60, colour limit 61). It is
// worked out once, before main, with the picture's own iteration and
// colouring.

namespace {

constexpr double ICON_C_RE = -0.4;
constexpr double ICON_C_IM = 0.6;
constexpr double ICON_HALF = 1.2;
constexpr uint8_t ICON_LIMIT = 60;
constexpr uint8_t ICON_COLOUR_LIMIT = ICON_LIMIT + 1;

std::array<uint8_t, ICON_BYTES> make_icon()
{
    std::array<uint8_t, ICON_SIZE * ICON_SIZE> counts{};
    const double step = 2.0 * ICON_HALF / ICON_SIZE;
    for (int row = 0; row < ICON_SIZE; row++) {
        for (int col = 0; col < ICON_SIZE; col++) {
            const double x = -ICON_HALF + (col + 0.5) * step;
            const double y = ICON_HALF - (row + 0.5) * step;
            counts[static_cast<size_t>(row * ICON_SIZE + col)] =
                julia_iterations(ICON_LIMIT, ICON_C_RE, ICON_C_IM, x, y);
        }
    }
    std::array<uint8_t, ICON_BYTES> px{};
    grid_to_image(ICON_SIZE, ICON_SIZE, counts.data(), ICON_COLOUR_LIMIT, px.data());
    return px;
}

} // namespace

const std::array<uint8_t, ICON_BYTES> icon_rgb = make_icon();
