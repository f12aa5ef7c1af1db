#pragma once
// What the control application must produce with its defaults, worked out
// independently of its code: the chunk origins as the schedule accumulates
// them, the counts the module computes for them, and the colours. Plus the
// read-back of the application's window, compared pixel for pixel.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "julia.h"
#include "x11_capture.h"

namespace expected {

constexpr int W = 640;
constexpr int H = 480;
constexpr int CHUNK_W = 64;
constexpr int CHUNK_H = 48;
constexpr int CHUNKS = 100;
constexpr uint8_t N = 60;
constexpr uint8_t LIMIT = 61;
constexpr double C_RE = -0.4;
constexpr double C_IM = 0.6;
constexpr double D_RE = 0.005;
constexpr double D_IM = -0.004583333333333333;
const char *const WINDOW_TITLE = "VOK SEM";

struct origin {
    double re;
    double im;
};

// The first pixel of every chunk: the real part grows by 64 steps per chunk
// and starts a new row of chunks once it reaches the right edge.
inline std::vector<origin> chunk_origins()
{
    std::vector<origin> out;
    double re = -1.6;
    double im = 1.1;
    for (int k = 0; k < CHUNKS; ++k) {
        out.push_back({re, im});
        re = CHUNK_W * D_RE + re;
        if (re >= 1.6) {
            re = -1.6;
            im = CHUNK_H * D_IM + im;
        }
    }
    return out;
}

// Index into a 640 x 480 grid of pixel (p, q) of chunk k.
inline size_t pixel_index(int k, int p, int q)
{
    return static_cast<size_t>((k % 10) * CHUNK_W + p) + static_cast<size_t>((k / 10) * CHUNK_H + q) * W;
}

// The count the module computes for pixel (p, q) of a chunk at `o`.
inline uint8_t module_count(const origin &o, int p, int q)
{
    return julia_iterations(N, C_RE, C_IM, o.re + p * D_RE, o.im + q * D_IM);
}

// The whole grid as the module computes it, chunk by chunk.
inline std::vector<uint8_t> julia_grid()
{
    const std::vector<origin> origins = chunk_origins();
    std::vector<uint8_t> grid(static_cast<size_t>(W) * H);
    for (int k = 0; k < CHUNKS; ++k) {
        for (int q = 0; q < CHUNK_H; ++q) {
            for (int p = 0; p < CHUNK_W; ++p) {
                grid[pixel_index(k, p, q)] = module_count(origins[k], p, q);
            }
        }
    }
    return grid;
}

inline std::vector<uint8_t> colours(const std::vector<uint8_t> &grid)
{
    std::vector<uint8_t> img(grid.size() * 3);
    grid_to_image(W, H, grid.data(), LIMIT, img.data());
    return img;
}

inline std::vector<uint8_t> solid(uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> img;
    img.reserve(static_cast<size_t>(W) * H * 3);
    for (int i = 0; i < W * H; ++i) {
        img.push_back(r);
        img.push_back(g);
        img.push_back(b);
    }
    return img;
}

// Whether the application's window shows exactly `rgb` (640 x 480 pixels of
// R, G, B) within `timeout_ms`; the repaint reaches the server a little after
// the application made it. On failure says where the picture differs.
inline ::testing::AssertionResult window_shows(const std::vector<uint8_t> &rgb, int timeout_ms = 10000)
{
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
