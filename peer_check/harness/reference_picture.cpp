#include "reference_picture.h"

#include "frame_peer.h"
#include "julia.h"

namespace reference {

const std::vector<origin> &chunk_origins()
{
    static const std::vector<origin> origins = [] {
        std::vector<origin> out;
        double re = default_parameters::re_min;
        double im = default_parameters::im_max;
        for (int k = 0; k < CHUNKS; ++k) {
            out.push_back({re, im});
            re = CHUNK_W * D_RE + re;
            if (re >= default_parameters::re_max) {
                re = default_parameters::re_min;
                im = CHUNK_H * D_IM + im;
            }
        }
        return out;
    }();
    return origins;
}

message chunk_request(int k, uint8_t cid)
{
    const origin o = chunk_origins()[k];
    return make_compute(cid, o.re, o.im, CHUNK_W, CHUNK_H);
}

size_t pixel_index(int k, int p, int q)
{
    return static_cast<size_t>((k % CHUNKS_ACROSS) * CHUNK_W + p) +
           static_cast<size_t>((k / CHUNKS_ACROSS) * CHUNK_H + q) * W;
}

uint8_t module_count(const origin &o, int p, int q)
{
    return julia_iterations(N, C_RE, C_IM, o.re + p * D_RE, o.im + q * D_IM);
}

const std::vector<uint8_t> &julia_grid()
{
    static const std::vector<uint8_t> grid = [] {
        const std::vector<origin> &origins = chunk_origins();
        std::vector<uint8_t> out(static_cast<size_t>(W) * H);
        for (int k = 0; k < CHUNKS; ++k) {
            for (int q = 0; q < CHUNK_H; ++q) {
                for (int p = 0; p < CHUNK_W; ++p) {
                    out[pixel_index(k, p, q)] = module_count(origins[k], p, q);
                }
            }
        }
        return out;
    }();
    return grid;
}

std::vector<uint8_t> colours(const std::vector<uint8_t> &grid)
{
    std::vector<uint8_t> img(grid.size() * 3);
    grid_to_image(W, H, grid.data(), LIMIT, img.data());
    return img;
}

std::vector<uint8_t> solid(uint8_t r, uint8_t g, uint8_t b)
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

std::vector<std::string> chunk_frames(const msg_set_compute &p, const msg_compute &c)
{
    std::vector<std::string> frames;
    for (int i_im = 0; i_im < c.n_im; ++i_im) {
        for (int i_re = 0; i_re < c.n_re; ++i_re) {
            const double x = c.re + static_cast<double>(i_re) * p.d_re;
            const double y = c.im + static_cast<double>(i_im) * p.d_im;
            const uint8_t iter = julia_iterations(p.n, p.c_re, p.c_im, x, y);
            frames.push_back(encode_frame(make_compute_data(c.cid, static_cast<uint8_t>(i_re),
                                                            static_cast<uint8_t>(i_im), iter)));
        }
    }
    frames.push_back(encode_frame(make_message(MSG_DONE)));
    return frames;
}

} // namespace reference
