// floor_module: the cheapest program that does comp_module's work, the
// floor bench/compare.sh holds comp_module against (FLOOR=1). One thread:
// it answers every request at once with the reply comp_module gives, and on
// a grid of 100 ms ticks computes the pending chunk with the same iteration
// and writes it a row per write, then MSG_DONE. No announcement, no spinner,
// no log, no flush; "q" on standard input ends it.
//
//   floor_module READ_PIPE WRITE_PIPE

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "floor_pipes.h"
#include "frame_cutter.h"
#include "julia.h"
#include "message.h"
#include "mono_seconds.h"

namespace {

} // namespace

int main(int argc, char **argv)
{
    floor_pipes pipes;
    if (const int status = floor_open(argc, argv, "floor_module", &pipes)) {
        return status;
    }
    const int in = pipes.in;
    const int out = pipes.out;
    msg_set_compute params{};
    msg_compute chunk{};
    bool pending = false;
    frame_cutter cut;
    cutter_init(&cut);
    std::vector<uint8_t> buf(1 << 16);
    const long long period = 100000000;
    long long next_tick = now_ns() + period;
    for (;;) {
        const long long left = next_tick - now_ns();
        if (left <= 0) {
            next_tick += period;
            if (pending) {
                pending = false;
                uint8_t row[255 * 6];
                message px = floor_message(MSG_COMPUTE_DATA);
                for (uint8_t q = 0; q < chunk.n_im; ++q) {
                    size_t used = 0;
                    for (uint8_t p = 0; p < chunk.n_re; ++p) {
                        const double x = chunk.re + static_cast<double>(p) * params.d_re;
                        const double y = chunk.im + static_cast<double>(q) * params.d_im;
                        px.data.compute_data = {chunk.cid, p, q, julia_iterations(params.n, params.c_re, params.c_im, x, y)};
                        uint8_t frame[sizeof(message)];
                        int len = 0;
                        message_encode(&px, frame, sizeof(frame), &len);
                        std::memcpy(row + used, frame, static_cast<size_t>(len));
                        used += static_cast<size_t>(len);
                    }
                    if (write(out, row, used) != static_cast<ssize_t>(used)) {
                        perror("floor_module: write");
                    }
                }
                floor_send(out, floor_message(MSG_DONE));
            }
            continue;
        }
        const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        pollfd fds[2] = {{in, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (ppoll(fds, 2, &wait, nullptr) <= 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            char key = 0;
            if (read(STDIN_FILENO, &key, 1) != 1 || key == 'q') {
                return 0;
            }
        }
        floor_read_frames(in, fds[0].revents, buf, &cut, [&](const message &m) {
            switch (m.type) {
            case MSG_SET_COMPUTE:
                params = m.data.set_compute;
                floor_send(out, floor_message(MSG_OK));
                break;
            case MSG_COMPUTE:
                if (m.data.compute.n_re > 0 && m.data.compute.n_im > 0) {
                    chunk = m.data.compute;
                    pending = true;
                }
                floor_send(out, floor_message(MSG_OK));
                break;
            case MSG_ABORT:
                pending = false;
                floor_send(out, floor_message(MSG_OK));
                break;
            default:
                break;
            }
        });
    }
}
