// A small control_app for peer_check's tests: correct unless one fault is
// switched on, so that a test shows the case that must catch it does.
//
//   faulty_app [--fault NAME] READ_PIPE WRITE_PIPE
//
//   origin       chunk requests carry the centre of the first pixel, not its corner
//   limit        MSG_SET_COMPUTE carries the limit 59 instead of 60
//   colour       the picture is coloured with the limit 60 instead of 61
//   extra_chunk  after chunk 99 a request for chunk 100
//   title        the window is titled "VOK SEM 2"
//   no_abort     q while computing sends no MSG_ABORT

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture_peer.h"
#include "julia.h"
#include "terminal.h"

namespace {

constexpr int W = 640, H = 480, CW = 64, CH = 48, CHUNKS = 100;
constexpr double RE_MIN = -1.6, RE_MAX = 1.6, IM_MIN = -1.1, IM_MAX = 1.1, C_RE = -0.4, C_IM = 0.6;
constexpr uint8_t N = 60;
const double D_RE = (RE_MAX - RE_MIN) / (1.0 * W);
const double D_IM = -(IM_MAX - IM_MIN) / (1.0 * H);

std::string fault;

struct app {
    fixture::pipes p;
    SDL_Window *win = nullptr;
    std::vector<uint8_t> grid = std::vector<uint8_t>(W * H, 0);
    std::vector<uint8_t> img = std::vector<uint8_t>(W * H * 3, 0);
    bool computing = false;
    int cid = 0, cur_x = 0, cur_y = 0;
    double chunk_re = RE_MIN, chunk_im = IM_MAX;
};

void repaint(app &a)
{
    SDL_Surface *s = SDL_GetWindowSurface(a.win);
    const int bpp = s->format->BytesPerPixel;
    for (int y = 0; y < s->h && y < H; ++y) {
        for (int x = 0; x < s->w && x < W; ++x) {
            uint8_t *px = static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * bpp;
            const uint8_t *rgb = &a.img[(y * W + x) * 3];
            px[s->format->Rshift / 8] = rgb[0];
            px[s->format->Gshift / 8] = rgb[1];
            px[s->format->Bshift / 8] = rgb[2];
        }
    }
    SDL_UpdateWindowSurface(a.win);
}

void colour(app &a)
{
    grid_to_image(W, H, a.grid.data(), fault == "colour" ? N : N + 1, a.img.data());
    repaint(a);
}

message request(const app &a)
{
    const double half = fault == "origin" ? 0.5 : 0.0;
    return make_compute(static_cast<uint8_t>(a.cid), a.chunk_re + half * D_RE, a.chunk_im + half * D_IM, CW, CH);
}

void reset(app &a)
{
    a.cid = a.cur_x = a.cur_y = 0;
    a.chunk_re = RE_MIN;
    a.chunk_im = IM_MAX;
}

void advance(app &a)
{
    a.cur_x += CW;
    a.chunk_re = CW * D_RE + a.chunk_re;
    if (a.chunk_re >= RE_MAX) {
        a.chunk_re = RE_MIN;
        a.chunk_im = CH * D_IM + a.chunk_im;
        a.cur_x = 0;
        a.cur_y += CH;
    }
}

void key(app &a, int k)
{
    if (k >= '1' && k <= '5') {
        if (a.computing) {
            fprintf(stderr, "WARN: New computation requested but it is discarded due on ongoing computation\n");
            return;
        }
        reset(a);
        fprintf(stderr, "INFO: Set new computation resolution 640x480 no. of chunks: 100\n");
        fixture::send(&a.p, request(a));
        a.computing = true;
        fprintf(stderr, "INFO: New computation chunk id: 0 for part 64 x 48\n");
    } else if (k == 's') {
        if (a.computing) {
            fprintf(stderr, "WARN: New computation parameters requested but it is discarded due to on ongoing "
                            "computation\n");
            return;
        }
        fixture::send(&a.p, make_set_compute(C_RE, C_IM, D_RE, D_IM, static_cast<uint8_t>(fault == "limit" ? N - 1 : N)));
        reset(a);
        fprintf(stderr, "INFO: Set new computation resolution 640x480 no. of chunks: 100\n");
    } else if (k == 'a') {
        if (!a.computing) {
            fprintf(stderr, "WARN: Abort requested but it is not computing\n");
        }
        fixture::send(&a.p, make_message(MSG_ABORT));
        a.computing = false;
    } else if (k == 'g') {
        fixture::send(&a.p, make_message(MSG_GET_VERSION));
        fprintf(stderr, "INFO: Get version requested\n");
    } else if (k == 'r') {
        fprintf(stderr, a.computing ? "WARN: Chunk reset request discarded, it is currently computing\n"
                                    : "INFO: Chunk reset request\n");
    } else if (k == 'c') {
        reset(a);
        for (; a.cid < CHUNKS; ++a.cid, advance(a)) {
            for (int q = 0; q < CH; ++q) {
                for (int p = 0; p < CW; ++p) {
                    a.grid[(a.cur_y + q) * W + a.cur_x + p] =
                        julia_iterations(N, C_RE, C_IM, p * D_RE + a.chunk_re, q * D_IM + a.chunk_im);
                }
            }
        }
        colour(a);
    } else if (k == 'l') {
        std::fill(a.grid.begin(), a.grid.end(), 1);
        colour(a);
    } else if (k == 'p') {
        repaint(a);
    }
}

void handle(app &a, const message &m)
{
    switch (m.type) {
    case MSG_OK:
        fprintf(stderr, "INFO: Receive ok from module\n");
        break;
    case MSG_ERROR:
        fprintf(stderr, "WARN: Receive error from Module\n");
        break;
    case MSG_ABORT:
        fprintf(stderr, "INFO: Abort from Module\n");
        a.computing = false;
        break;
    case MSG_VERSION:
        if (m.data.version.patch != 0) {
            fprintf(stderr, "INFO: Module ver. %d.%d-p%d\n", m.data.version.major, m.data.version.minor,
                    m.data.version.patch);
        } else {
            fprintf(stderr, "INFO: Module ver. %d.%d\n", m.data.version.major, m.data.version.minor);
        }
        break;
    case MSG_STARTUP: {
        char text[STARTUP_TEXT_LEN + 1] = {};
        std::memcpy(text, m.data.startup.text, STARTUP_TEXT_LEN);
        fprintf(stderr, "INFO: Module restarted - '%s'\n", text);
        break;
    }
    case MSG_DONE:
        fprintf(stderr, "INFO: Module reports the computation is done computing: %d\n", a.computing ? 1 : 0);
        if (!a.computing) {
            break;
        }
        ++a.cid;
        if (a.cid < CHUNKS || (fault == "extra_chunk" && a.cid == CHUNKS)) {
            advance(a);
            fixture::send(&a.p, request(a));
            fprintf(stderr, "INFO: Prepare new chunk of data cid: %d\n", a.cid);
        } else {
            a.computing = false;
        }
        colour(a);
        break;
    case MSG_COMPUTE_DATA: {
        const msg_compute_data &d = m.data.compute_data;
        if (!a.computing) {
            fprintf(stderr, "WARN: Module sends new data without computing \n");
        } else if (d.cid != a.cid) {
            fprintf(stderr,
                    "WARN: received compute data has cid %d which is different from cid %d - cannot align data to "
                    "the grid properly\n",
                    d.cid, a.cid);
        } else if (a.cur_y + d.i_im < H && a.cur_x + d.i_re < W) {
            a.grid[(a.cur_y + d.i_im) * W + a.cur_x + d.i_re] = d.iter;
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    app a;
    if (const int status = fixture::start(argc, argv, "faulty_app", &fault, &a.p); status != 0) {
        return status;
    }
    terminal_raw_mode(false);
    fprintf(stderr, "INFO: Create thread 'Keyboard' OK\nINFO: Create thread 'Pipe In' OK\n");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "ERROR: no display: %s\n", SDL_GetError());
        terminal_raw_mode(true);
        return 1;
    }
    a.win = SDL_CreateWindow(fault == "title" ? "VOK SEM 2" : "VOK SEM", SDL_WINDOWPOS_UNDEFINED,
                             SDL_WINDOWPOS_UNDEFINED, W, H, SDL_WINDOW_SHOWN);
    fixture::flush(&a.p);
    bool quit = false;
    while (!quit) {
        fixture::wait_input(&a.p, 50);
        for (SDL_Event ev; SDL_PollEvent(&ev);) {
        }
        for (int k; !quit && (k = fixture::key_waiting()) >= 0;) {
            if (k == 'q' || k == 0) {
                quit = true;
                if (a.computing && fault != "no_abort") {
                    fixture::send(&a.p, make_message(MSG_ABORT));
                }
            } else {
                key(a, k);
            }
        }
        for (const message &m : fixture::take_frames(&a.p)) {
            handle(a, m);
        }
    }
    fprintf(stderr, "INFO: Exit input thead 1\nINFO: Exit io_rx_thread 2\n");
    fixture::join_lines({"Keyboard", "Pipe In"});
    close(a.p.in);
    close(a.p.out);
    SDL_DestroyWindow(a.win);
    SDL_Quit();
    terminal_raw_mode(true);
    return 0;
}
