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

// The colours of the 256 counts under the limit `limit`. Each entry is
// padded to four bytes so that a pixel is one four-byte store.
struct colour_table {
    uint8_t rgb[256][4];
};

colour_table colours_for(uint8_t limit)
{
    colour_table t{};
    const double l = limit;
    for (int c = 0; c < 256; ++c) {
        colour_of(static_cast<uint8_t>(c), l, t.rgb[c]);
    }
    return t;
}

// Colours `count` consecutive pixels. A four-byte store's fourth byte lands
// on the next pixel, which is written after it; the last pixel of the run is
// written apart, so that nothing behind the run is touched.
void colour_run(const colour_table &t, const uint8_t *grid, uint8_t *img, int32_t count)
{
    for (int32_t k = 0; k + 1 < count; ++k) {
        std::memcpy(img + 3 * static_cast<size_t>(k), t.rgb[grid[k]], 4);
    }
    std::memcpy(img + 3 * static_cast<size_t>(count - 1), t.rgb[grid[count - 1]], 3);
}

} // namespace

void grid_to_image(int32_t width, int32_t height, const uint8_t *grid, uint8_t limit, uint8_t *img)
{
    // A count has 256 values: each one's colour is worked out once, and the
    // pixels are copies from the table.
    const int32_t count = width * height;
    if (count <= 0) {
        return;
    }
    colour_run(colours_for(limit), grid, img, count);
}

void grid_to_image_rect(int32_t width, const uint8_t *grid, uint8_t limit, uint8_t *img, int32_t x, int32_t y,
                        int32_t rect_w, int32_t rect_h)
{
    if (rect_w <= 0 || rect_h <= 0) {
        return;
    }
    const colour_table t = colours_for(limit);
    for (int32_t row = y; row < y + rect_h; ++row) {
        const size_t first = static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(x);
        colour_run(t, grid + first, img + 3 * first, rect_w);
    }
}
