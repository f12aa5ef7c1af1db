#pragma once
// Escape-time iteration of z <- z^2 + c and the colouring of a count grid.
// Pure functions: no state, no allocation, no failure.

#include <cstdint>

// Number of steps before |z|^2 reached 4 or more, at most n; z0 = x + iy.
uint8_t julia_iterations(uint8_t n, double c_re, double c_im, double x, double y);

// Colours width x height counts of `grid` into `img` (3 bytes R, G, B per
// pixel, rows unpadded) with the colour limit `limit`.
void grid_to_image(int32_t width, int32_t height, const uint8_t *grid, uint8_t limit, uint8_t *img);

// grid_to_image for the rectangle of rect_w x rect_h pixels at column x,
// row y of a grid `width` pixels wide: the same bytes for those pixels, no
// byte of `img` outside it touched. The rectangle must lie in the grid.
void grid_to_image_rect(int32_t width, const uint8_t *grid, uint8_t limit, uint8_t *img, int32_t x, int32_t y,
                        int32_t rect_w, int32_t rect_h);
