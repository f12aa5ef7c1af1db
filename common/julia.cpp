#include "julia.h"

#include <cstring>

// Every product and sum is rounded on its own (the build forbids contraction
// into fused multiply-adds), so counts are identical on every target.

uint8_t julia_iterations(uint8_t n, double c_re, double c_im, double x, double y)
{
    double z_re = x;
    double z_im = y;
    double r2 = (x * x) + (y * y);
    uint8_t i = 0;
    while (i < n && r2 < 4.0) {
        const double new_re = ((z_re * z_re) - (z_im * z_im)) + c_re;
        const double new_im = ((2.0 * z_re) * z_im) + c_im;
        z_re = new_re;
        z_im = new_im;
        r2 = (new_re * new_re) + (new_im * new_im);
        ++i;
    }
    return i;
}

namespace {

// The colour of `count` under the limit `l`, three bytes R, G, B.
void colour_of(uint8_t count, double l, uint8_t *rgb)
{
    const double t = count * 1.0 / l;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    if (l > t) {
        // Truncate to a signed 32-bit value, keep its low 8 bits.
        r = static_cast<uint8_t>(static_cast<int32_t>(9.0 * (1 - t) * t * t * t * 255.0));
        g = static_cast<uint8_t>(static_cast<int32_t>(15.0 * (1 - t) * (1 - t) * t * t * 255.0));
        b = static_cast<uint8_t>(static_cast<int32_t>(8.5 * (1 - t) * (1 - t) * (1 - t) * t * 255.0));
    }
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

} // namespace

void grid_to_image(int32_t width, int32_t height, const uint8_t *grid, uint8_t limit, uint8_t *img)
{
    // A count has 256 values: each one's colour is worked out once, and the
    // pixels are copies from the table. Each entry is padded to four bytes so
    // that a pixel is one four-byte store; its fourth byte lands on the next
    // pixel, which is written after it, and the last pixel is written apart.
    const int32_t count = width * height;
    if (count <= 0) {
        return;
    }
    const double l = limit;
    uint8_t colours[256][4] = {};
    for (int c = 0; c < 256; ++c) {
        colour_of(static_cast<uint8_t>(c), l, colours[c]);
    }
    for (int32_t k = 0; k + 1 < count; ++k) {
        std::memcpy(img + 3 * static_cast<size_t>(k), colours[grid[k]], 4);
    }
    std::memcpy(img + 3 * static_cast<size_t>(count - 1), colours[grid[count - 1]], 3);
}
