#include "julia.h"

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

void grid_to_image(int32_t width, int32_t height, const uint8_t *grid, uint8_t limit, uint8_t *img)
{
    const double l = limit;
    const int32_t count = width * height;
    for (int32_t k = 0; k < count; ++k) {
        const double t = grid[k] * 1.0 / l;
        uint8_t r = 0;
        uint8_t g = 0;
        uint8_t b = 0;
        if (l > t) {
            // Truncate to a signed 32-bit value, keep its low 8 bits.
            r = static_cast<uint8_t>(static_cast<int32_t>(9.0 * (1 - t) * t * t * t * 255.0));
            g = static_cast<uint8_t>(static_cast<int32_t>(15.0 * (1 - t) * (1 - t) * t * t * 255.0));
            b = static_cast<uint8_t>(static_cast<int32_t>(8.5 * (1 - t) * (1 - t) * (1 - t) * t * 255.0));
        }
        img[3 * k] = r;
        img[3 * k + 1] = g;
        img[3 * k + 2] = b;
    }
}
