// A small comp_module for peer_check's tests: correct unless one fault is
// switched on, so that a test shows the case that must catch it does.
//
//   faulty_module [--fault NAME] READ_PIPE WRITE_PIPE
//
//   columns     a chunk's pixels column by column instead of row by row
//   no_done     no MSG_DONE after a chunk
//   le4         the iteration goes on while |z|^2 <= 4 (not < 4)
//   early       no start-up flush: answers what arrives at once
//   canonical   the terminal is left in canonical mode (keys need Enter)
//   join_order  the join lines in the order Alarm, Pipe, Keyboard

#include <cstdio>
#include <cstring>
#include <string>

#include "fixture_peer.h"
#include "julia.h"
#include "terminal.h"

namespace {

std::string fault;

uint8_t count(uint8_t n, double c_re, double c_im, double x, double y)
{
    if (fault != "le4") {
        return julia_iterations(n, c_re, c_im, x, y);
    }
    double re = x, im = y, r2 = x * x + y * y;
    uint8_t i = 0;
    while (i < n && r2 <= 4.0) {
        const double nr = re * re - im * im + c_re;
        const double ni = 2.0 * re * im + c_im;
        re = nr;
        im = ni;
        r2 = re * re + im * im;
        ++i;
    }
    return i;
}

struct module {
    fixture::pipes p;
    msg_set_compute params{};
    msg_compute chunk{};
    bool computing = false;
};

void compute_chunk(module &m)
{
    const bool columns = fault == "columns";
    const int outer = columns ? m.chunk.n_re : m.chunk.n_im;
    const int inner = columns ? m.chunk.n_im : m.chunk.n_re;
    for (int a = 0; a < outer; ++a) {
        for (int b = 0; b < inner; ++b) {
            const int i_re = columns ? a : b;
            const int i_im = columns ? b : a;
            fixture::send(&m.p, make_compute_data(m.chunk.cid, static_cast<uint8_t>(i_re), static_cast<uint8_t>(i_im),
                                                  count(m.params.n, m.params.c_re, m.params.c_im,
                                                        m.chunk.re + i_re * m.params.d_re,
                                                        m.chunk.im + i_im * m.params.d_im)));
        }
    }
    m.computing = false;
    if (fault != "no_done") {
        fixture::send(&m.p, make_message(MSG_DONE));
    }
}

void handle(module &m, const message &msg)
{
    switch (msg.type) {
    case MSG_ABORT:
        if (m.computing) {
            printf("Abort received\n");
            fflush(stdout);
        }
        m.computing = false;
        fixture::send(&m.p, make_message(MSG_OK));
        break;
    case MSG_GET_VERSION: {
        fixture::send(&m.p, make_version(1, 0, 1));
        break;
    }
    case MSG_SET_COMPUTE:
        m.params = msg.data.set_compute;
        fixture::send(&m.p, make_message(MSG_OK));
        break;
    case MSG_COMPUTE:
        if (msg.data.compute.n_re > 0 && msg.data.compute.n_im > 0) {
            m.chunk = msg.data.compute;
            m.computing = true;
        }
        fixture::send(&m.p, make_message(MSG_OK));
        break;
    default:
        break;
    }
}

message announcement()
{
    return make_startup("VOK-SEM-2");
}

} // namespace

int main(int argc, char *argv[])
{
    module m;
    if (const int status = fixture::start(argc, argv, "faulty_module", &fault, &m.p); status != 0) {
        return status;
    }
    if (fault != "canonical") {
        terminal_raw_mode(false);
    }
    fprintf(stderr, "DEBUG\n");
    for (const char *name : {"Keyboard", "Pipe", "Alarm"}) {
        fprintf(stderr, "INFO: Create thread '%s' OK\n", name);
    }
    fixture::send(&m.p, announcement());
    if (fault != "early") {
        fixture::flush(&m.p);
    }
    long long next_tick = monotonic_ms() + 100;
    bool quit = false;
    while (!quit) {
        fixture::wait_input(&m.p, static_cast<int>(std::max(0LL, next_tick - monotonic_ms())));
        for (int key; !quit && (key = fixture::key_waiting()) >= 0;) {
            if (key == 'q' || key == 0) {
                quit = true;
                if (m.computing) {
                    fprintf(stderr, "DEBUG: send messge\n");
                    fixture::send(&m.p, make_message(MSG_ABORT));
                }
            } else if (key == 'r') {
                fprintf(stderr, "DEBUG: send messge\n");
                fixture::send(&m.p, announcement());
            } else if (key == 'a') {
                if (!m.computing) {
                    fprintf(stderr, "WARN: Abort requested but it is not computing\n");
                }
                m.computing = false;
                fprintf(stderr, "DEBUG: send messge\n");
                fixture::send(&m.p, make_message(MSG_ABORT));
            }
        }
        for (const message &msg : fixture::take_frames(&m.p)) {
            handle(m, msg);
        }
        if (monotonic_ms() >= next_tick) {
            next_tick += 100;
            if (m.computing && !quit) {
                compute_chunk(m);
            }
        }
    }
    fprintf(stderr, "INFO: Exit input thead 1\nINFO: Exit io_rx_thread 2\nINFO: Exit alarm thead 3\n");
    if (fault == "join_order") {
        fixture::join_lines({"Alarm", "Pipe", "Keyboard"});
    } else {
        fixture::join_lines({"Keyboard", "Pipe", "Alarm"});
    }
    close(m.p.in);
    close(m.p.out);
    if (fault != "canonical") {
        terminal_raw_mode(true);
    }
    return 0;
}
