#pragma once
// The picture the control application must show with its defaults, worked
// out on its own: the origin of every chunk as the schedule accumulates it
// and the place of every pixel in the grid.
//
// The counts and colours are not worked out here: they come from the shared
// julia_iterations and grid_to_image, the code both programs run, so a
// picture that matches shows the schedule and the placement right, not the
// iteration or the palette. Those are checked against a reference of their
// own in tests/common/julia_test.cpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame_peer.h"
#include "message.h"

namespace reference {

constexpr int W = 640;
constexpr int H = 480;
constexpr int CHUNK_W = 64;
constexpr int CHUNK_H = 48;
constexpr int CHUNKS_ACROSS = W / CHUNK_W; // 10 in a row of chunks
constexpr int CHUNKS = CHUNKS_ACROSS * (H / CHUNK_H); // 100
// The parameters of the computation are the ones the application sends.
constexpr uint8_t N = default_parameters::n;
constexpr uint8_t LIMIT = N + 1; // the colour limit, 61
constexpr double C_RE = default_parameters::c_re;
constexpr double C_IM = default_parameters::c_im;
constexpr double D_RE = default_parameters::d_re; // 0.005
constexpr double D_IM = default_parameters::d_im; // -0.004583333333333333
const char *const WINDOW_TITLE = "VOK SEM";

struct origin {
    double re;
    double im;
};

// The first pixel of every chunk: the real part grows by 64 steps per chunk
// and starts a new row of chunks once it reaches the right edge. Worked out
// once.
const std::vector<origin> &chunk_origins();

// The request of chunk k, 64 x 48 pixels from its origin, with the cid
// `cid`.
message chunk_request(int k, uint8_t cid);

// Index into a 640 x 480 grid of pixel (p, q) of chunk k.
size_t pixel_index(int k, int p, int q);

// The count the module computes for pixel (p, q) of a chunk at `o`.
uint8_t module_count(const origin &o, int p, int q);

// The whole grid as the module computes it, chunk by chunk. Worked out once.
const std::vector<uint8_t> &julia_grid();

// A 640 x 480 grid coloured with the colour limit 61.
std::vector<uint8_t> colours(const std::vector<uint8_t> &grid);

// A 640 x 480 picture of one colour.
std::vector<uint8_t> solid(uint8_t r, uint8_t g, uint8_t b);

// The frames a module must send for one chunk computed with the parameters
// `p`: every pixel in row order with the count of the shared kernel for
// x = re + i_re * d_re, y = im + i_im * d_im, then MSG_DONE.
std::vector<std::string> chunk_frames(const msg_set_compute &p, const msg_compute &c);

} // namespace reference
