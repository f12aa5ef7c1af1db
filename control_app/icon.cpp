#include "icon.h"

#include <cstddef>

// The icon is a small Julia set of the picture's own constant and palette,
// computed by the compiler: each pixel is the escape count at the pixel's
// centre over the square -1.2 .. 1.2, coloured like the picture (limit 60,
// colour limit 61).

namespace {

constexpr double ICON_C_RE = -0.4;
constexpr double ICON_C_IM = 0.6;
constexpr double ICON_HALF = 1.2;
constexpr int ICON_LIMIT = 60;

constexpr int escape_count(double x, double y)
{
    int i = 0;
    double r2 = x * x + y * y;
    while (i < ICON_LIMIT && r2 < 4.0) {
        const double re = x * x - y * y + ICON_C_RE;
        const double im = 2.0 * x * y + ICON_C_IM;
        x = re;
        y = im;
        r2 = x * x + y * y;
        i++;
    }
    return i;
}

constexpr uint8_t low8(double v)
{
    return static_cast<uint8_t>(static_cast<int>(v) & 0xff);
}

constexpr std::array<uint8_t, ICON_BYTES> make_icon()
{
    std::array<uint8_t, ICON_BYTES> px{};
    const double step = 2.0 * ICON_HALF / ICON_SIZE;
    for (int row = 0; row < ICON_SIZE; row++) {
        for (int col = 0; col < ICON_SIZE; col++) {
            const double x = -ICON_HALF + (col + 0.5) * step;
            const double y = ICON_HALF - (row + 0.5) * step;
            const double t = escape_count(x, y) / (ICON_LIMIT + 1.0);
            uint8_t *p = &px[static_cast<size_t>((row * ICON_SIZE + col) * 3)];
            p[0] = low8(9.0 * (1 - t) * t * t * t * 255.0);
            p[1] = low8(15.0 * (1 - t) * (1 - t) * t * t * 255.0);
            p[2] = low8(8.5 * (1 - t) * (1 - t) * (1 - t) * t * 255.0);
        }
    }
    return px;
}

} // namespace

constinit const std::array<uint8_t, ICON_BYTES> icon_rgb = make_icon();
