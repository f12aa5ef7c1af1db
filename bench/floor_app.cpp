// floor_app: the cheapest program that does control_app's work for a remote
// picture, the floor bench/compare.sh holds control_app against (FLOOR=1).
// One thread around one poll: "s" and "1" on standard input send the
// parameters and the first chunk's request, as control_app's keys do; the
// module's frames are read 64 KiB at a time, placed into the grid, and at
// each MSG_DONE the chunk is coloured, its rectangle repainted in an SDL
// window of 640 x 480, the line "INFO: Module reports the computation is
// done computing: 1" written (the benchmark counts it) and the next chunk
// asked for; "q" ends it. No threads, no queue, no other log line.
//
//   floor_app READ_PIPE WRITE_PIPE

#include <SDL.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "floor_pipes.h"
#include "frame_cutter.h"
#include "julia.h"
#include "message.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;
constexpr int CW = 64;
constexpr int CH = 48;
constexpr int CHUNKS = W * H / (CW * CH);
constexpr uint8_t N = 60;
constexpr double RE_MIN = -1.6;
constexpr double RE_MAX = 1.6;
constexpr double IM_MIN = -1.1;
constexpr double IM_MAX = 1.1;

struct schedule {
    double d_re = (RE_MAX - RE_MIN) / (1.0 * W);
    double d_im = -(IM_MAX - IM_MIN) / (1.0 * H);
    int cid = 0;
    int x = 0, y = 0;
    double re = RE_MIN, im = IM_MAX;

    message request() const
    {
        message m = floor_message(MSG_COMPUTE);
        m.data.compute = {static_cast<uint8_t>(cid), re, im, CW, CH};
        return m;
    }

    // The same accumulation as control_app's schedule.
    void advance()
    {
        ++cid;
        x += CW;
        re = CW * d_re + re;
        if (re >= RE_MAX) {
            re = RE_MIN;
            im = CH * d_im + im;
            x = 0;
            y += CH;
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    floor_pipes pipes;
    if (const int status = floor_open(argc, argv, "floor_app", &pipes)) {
        return status;
    }
    const int in = pipes.in;
    const int out = pipes.out;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "floor_app: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window *win = SDL_CreateWindow("VOK SEM", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, W, H, SDL_WINDOW_SHOWN);
    if (win == nullptr) {
        fprintf(stderr, "floor_app: %s\n", SDL_GetError());
        return 1;
    }
    std::vector<uint8_t> grid(W * H, 0);
    std::vector<uint8_t> img(W * H * 3, 0);
    schedule s;
    bool computing = false;
    frame_cutter cut;
    cutter_init(&cut);
    std::vector<uint8_t> buf(1 << 16);
    Uint64 last_pump = 0;
    for (;;) {
        pollfd fds[2] = {{in, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        poll(fds, 2, 100);
        const Uint64 now = SDL_GetTicks64();
        if (now - last_pump >= 5) {
            SDL_PumpEvents();
            SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
            last_pump = now;
        }
        if (fds[1].revents != 0) {
            char key = 0;
            if (read(STDIN_FILENO, &key, 1) != 1 || key == 'q') {
                break;
            }
            if (key == 's') {
                message m = floor_message(MSG_SET_COMPUTE);
                m.data.set_compute = {-0.4, 0.6, s.d_re, s.d_im, N};
                floor_send(out, m);
            } else if (key == '1' && !computing) {
                s = schedule{};
                computing = true;
                floor_send(out, s.request());
            }
        }
        floor_read_frames(in, fds[0].revents, buf, &cut, [&](const message &m) {
            if (!computing) {
                return;
            }
            if (m.type == MSG_COMPUTE_DATA && m.data.compute_data.cid == s.cid) {
                const uint32_t at = (s.x + m.data.compute_data.i_re) + (s.y + m.data.compute_data.i_im) * W;
                if (at < static_cast<uint32_t>(W * H)) {
                    grid[at] = m.data.compute_data.iter;
                }
            } else if (m.type == MSG_DONE) {
                grid_to_image_rect(W, grid.data(), N + 1, img.data(), s.x, s.y, CW, CH);
                SDL_Surface *surf = SDL_GetWindowSurface(win);
                const int bpp = surf->format->BytesPerPixel;
                uint8_t *px = static_cast<uint8_t *>(surf->pixels);
                for (int row = s.y; row < s.y + CH; ++row) {
                    for (int col = s.x; col < s.x + CW; ++col) {
                        const uint8_t *src = &img[(static_cast<size_t>(row) * W + col) * 3];
                        uint8_t *dst = px + row * surf->pitch + col * bpp;
                        dst[surf->format->Rshift / 8] = src[0];
                        dst[surf->format->Gshift / 8] = src[1];
                        dst[surf->format->Bshift / 8] = src[2];
                    }
                }
                SDL_Rect rect{s.x, s.y, CW, CH};
                SDL_UpdateWindowSurfaceRects(win, &rect, 1);
                fprintf(stderr, "INFO: Module reports the computation is done computing: 1\n");
                if (s.cid + 1 < CHUNKS) {
                    s.advance();
                    floor_send(out, s.request());
                } else {
                    computing = false;
                }
            }
        });
    }
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}
