#pragma once
// The frames that the module must send for one chunk, from the shared kernel.

#include <string>
#include <vector>

#include "frame_peer.h"
#include "julia.h"
#include "message.h"

namespace module_test {

// Every pixel in row order with the count of the shared kernel for
// x = re + i_re * d_re, y = im + i_im * d_im, then MSG_DONE.
inline std::vector<std::string> expected_chunk(const msg_set_compute &p, const msg_compute &c)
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

} // namespace module_test
