// Fuzz harness of the application's computation controller: arbitrary
// decoded messages from the module interleaved with arbitrary key events, on
// the default picture or on a grid and chunk size that the input chooses.
// The grid and the image are heap arrays of their exact size, so a write or
// read outside them stops the run. With the default picture the chunk
// schedule is also checked against an independent walk of the 100 chunks:
// every request names the chunk the schedule stands at, with its origin bit
// for bit, and while a chunk is being computed it lies inside the grid.
//
// Input: byte 0 bit 0 set: the default picture; else bytes 1-5 give the grid
// width (1-512) and height (1-256), the chunk width and height (1-255) and
// the iteration limit (0-31), and bit 1 of byte 0 takes the region's four
// doubles from the next 32 bytes. Then events, one head byte each:
//   head & 1 == 0   key event of type (head >> 1) % 12 (unknown types too)
//   head & 1 == 1   message of type (head >> 1) % 10, its payload taken
//                   from the following bytes (zero once the input ends)
// Every request the controller fills, and the chunk request that waits to
// be written again (tried before each event, as the event loop does), is
// followed by one byte that says what became of its write: bits 0-1 0 or 1
// written, 2 refused for want of room (EAGAIN), 3 refused without reader
// (EPIPE).
// Key type 5 (EV_QUIT) is the user's quit.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sanitizer/asan_interface.h>
#include <unistd.h>
#include <vector>

#include "computation.h"
#include "app_events.h"
#include "fuzz_check.h"
#include "message.h"

namespace {

using fuzz_check::redirect_stderr;
using fuzz_check::restore_stderr;

#define REQUIRE(cond, what) FUZZ_REQUIRE("controller_fuzz", cond, what)

constexpr int MAX_COLOURINGS = 16;  // colour passes per input, to keep the runs quick
constexpr int MAX_LOCAL_RUNS = 1;   // whole local computations per input

int colourings = 0;

// The 100 chunks of the default picture, walked independently: chunk k
// starts at column 64 (k mod 10), row 48 (k div 10); its origin is
// accumulated in the plane as the schedule does it.
struct chunk_origin {
    int x, y;
    double re, im;
};

std::vector<chunk_origin> default_chunks()
{
    const double d_re = (1.6 - -1.6) / (1.0 * 640);
    const double d_im = -(1.1 - -1.1) / (1.0 * 480);
    std::vector<chunk_origin> all;
    double re = -1.6;
    double im = 1.1;
    for (int k = 0; k < 100; ++k) {
        all.push_back({64 * (k % 10), 48 * (k / 10), re, im});
        re = 64 * d_re + re;
        if (k % 10 == 9) {
            re = -1.6;
            im = 48 * d_im + im;
        }
    }
    return all;
}

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

struct reader {
    const uint8_t *p;
    size_t left;
    uint8_t byte()
    {
        if (left == 0) {
            return 0;
        }
        --left;
        return *p++;
    }
    void bytes(void *out, size_t n)
    {
        auto *o = static_cast<uint8_t *>(out);
        for (size_t i = 0; i < n; ++i) {
            o[i] = byte();
        }
    }
    double real()
    {
        double d;
        bytes(&d, sizeof(d));
        return d;
    }
};

message received(uint8_t type, reader &in)
{
    message m;
    std::memset(&m, 0, sizeof(m));
    m.type = type;
    switch (type) {
    case MSG_VERSION:
        in.bytes(&m.data.version, sizeof(m.data.version));
        break;
    case MSG_STARTUP:
        in.bytes(m.data.startup.text, STARTUP_TEXT_LEN);
        break;
    case MSG_SET_COMPUTE:
        m.data.set_compute.c_re = in.real();
        m.data.set_compute.c_im = in.real();
        m.data.set_compute.d_re = in.real();
        m.data.set_compute.d_im = in.real();
        m.data.set_compute.n = in.byte();
        break;
    case MSG_COMPUTE:
        m.data.compute.cid = in.byte();
        m.data.compute.re = in.real();
        m.data.compute.im = in.real();
        m.data.compute.n_re = in.byte();
        m.data.compute.n_im = in.byte();
        break;
    case MSG_COMPUTE_DATA:
        m.data.compute_data.cid = in.byte();
        m.data.compute_data.i_re = in.byte();
        m.data.compute_data.i_im = in.byte();
        m.data.compute_data.iter = in.byte();
        break;
    default:
        break;
    }
    return m;
}

// Whether the event may colour the picture (costly: a pass over the grid).
bool colours(bool key, int type)
{
    return key ? (type == EV_COMPUTE_LOCAL || type == EV_CLEAR_BUFFER) : type == MSG_DONE;
}

// The replies each event may give.
bool reply_allowed(bool key, int type, uint8_t reply)
{
    if (reply == REPLY_NONE) {
        return !(key && (type == EV_ABORT || type == EV_GET_VERSION));
    }
    if (key) {
        return (type == EV_COMPUTE && reply == MSG_COMPUTE) || (type == EV_SET_COMPUTE && reply == MSG_SET_COMPUTE) ||
               (type == EV_ABORT && reply == MSG_ABORT) || (type == EV_GET_VERSION && reply == MSG_GET_VERSION);
    }
    return type == MSG_DONE && reply == MSG_COMPUTE;
}

// A request for a chunk of the default picture, at its origin.
void check_chunk_request(const message &request)
{
    static const std::vector<chunk_origin> chunks = default_chunks();
    REQUIRE(request.data.compute.cid < chunks.size(), "a request for a chunk the picture does not have");
    const chunk_origin &o = chunks[request.data.compute.cid];
    REQUIRE(same_bits(request.data.compute.re, o.re) && same_bits(request.data.compute.im, o.im),
            "the request's origin is not the chunk's");
    REQUIRE(request.data.compute.n_re == 64 && request.data.compute.n_im == 48, "the request's size changed");
}

void check_default_schedule(const message &reply)
{
    static const std::vector<chunk_origin> chunks = default_chunks();
    const struct computation &c = computation;
    REQUIRE(c.nbr_chunks == 0 || c.nbr_chunks == 100, "the default picture has 100 chunks");
    if (c.computing && c.cid < c.nbr_chunks) {
        const chunk_origin &o = chunks[c.cid];
        REQUIRE(c.cur_x == o.x && c.cur_y == o.y, "the schedule stands elsewhere than its chunk");
        REQUIRE(c.cur_x + c.chunk_n_re <= c.grid_w && c.cur_y + c.chunk_n_im <= c.grid_h,
                "the current chunk leaves the grid");
        REQUIRE(same_bits(c.chunk_re, o.re) && same_bits(c.chunk_im, o.im), "the chunk origin is not the walk's");
    }
    if (reply.type == MSG_COMPUTE) {
        REQUIRE(c.computing && c.cid < c.nbr_chunks, "a request outside the schedule");
        const chunk_origin &o = chunks[c.cid];
        REQUIRE(reply.data.compute.cid == static_cast<uint8_t>(c.cid), "the request names another chunk");
        REQUIRE(same_bits(reply.data.compute.re, o.re) && same_bits(reply.data.compute.im, o.im),
                "the request's origin is not the chunk's");
        REQUIRE(reply.data.compute.n_re == 64 && reply.data.compute.n_im == 48, "the request's size changed");
    }
}

// What the controller leaves to paint: the loop copies it from the image,
// so all of it must be addressable and a part must lie in the picture.
void check_repaint(const repaint &r)
{
    const int width = computation.grid_w;
    const int height = computation.grid_h;
    const unsigned char *img = computation.img;
    switch (r.kind) {
    case repaint_kind::none:
        break;
    case repaint_kind::whole: {
        const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
        REQUIRE(__asan_region_is_poisoned(const_cast<unsigned char *>(img), n) == nullptr,
                "a repaint would read outside the image");
        break;
    }
    case repaint_kind::part:
        REQUIRE(r.x >= 0 && r.y >= 0 && r.w >= 0 && r.h >= 0 && r.x + r.w <= width && r.y + r.h <= height,
                "a repaint of a rectangle outside the picture");
        for (int row = r.y; row < r.y + r.h; ++row) {
            const size_t at = (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(r.x)) * 3;
            REQUIRE(__asan_region_is_poisoned(const_cast<unsigned char *>(img + at), static_cast<size_t>(r.w) * 3) ==
                        nullptr,
                    "a repaint would read outside the image");
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    reader in{data + 1, size - 1};
    const bool default_picture = (data[0] & 1) != 0;

    computation_init();
    if (!default_picture) {
        computation.grid_w = static_cast<uint16_t>(1 + (in.byte() | ((in.byte() & 1) << 8)));
        computation.grid_h = static_cast<uint16_t>(1 + in.byte());
        computation.chunk_n_re = static_cast<uint8_t>(1 + in.byte() % 255);
        computation.chunk_n_im = static_cast<uint8_t>(1 + in.byte() % 255);
        computation.n = static_cast<uint8_t>(in.byte() % 32);
        if ((data[0] & 2) != 0) {
            computation.re_min = in.real();
            computation.im_min = in.real();
            computation.re_max = in.real();
            computation.im_max = in.real();
        }
        computation.d_re = (computation.re_max - computation.re_min) / (1.0 * computation.grid_w);
        computation.d_im = -(computation.im_max - computation.im_min) / (1.0 * computation.grid_h);
    }
    const size_t pixels = static_cast<size_t>(computation.grid_w) * computation.grid_h;
    const std::unique_ptr<uint8_t[]> grid(new uint8_t[pixels]());
    const std::unique_ptr<uint8_t[]> img(new uint8_t[pixels * 3]());
    computation.grid = grid.get();
    computation.img = img.get();

    // The controller's warnings are of no interest here.
    const int null_fd = open("/dev/null", O_WRONLY);
    redirect_stderr(null_fd);
    close(null_fd);

    colourings = 0;
    int local_runs = 0;
    message reply;
    std::memset(&reply, 0, sizeof(reply));
    // What the event loop does after each attempt to write a request.
    const auto write_outcome = [&](const message &request) {
        const uint8_t how = in.byte();
        const int error = (how & 3) == 2 ? EAGAIN : (how & 3) == 3 ? EPIPE : 0;
        request_result(&request, error == 0, error);
    };
    while (in.left > 0) {
        message waiting;
        if (chunk_request_waiting(&waiting)) {
            REQUIRE(waiting.type == MSG_COMPUTE && computation.computing, "a request waits outside a computation");
            if (default_picture) {
                // It asks for the chunk it was made for, which the schedule
                // may have left since (a local computation meanwhile).
                check_chunk_request(waiting);
            }
            write_outcome(waiting);
        }
        const uint8_t head = in.byte();
        const bool key = (head & 1) == 0;
        const int type = key ? (head >> 1) % 12 : (head >> 1) % 10;
        if (colours(key, type) && ++colourings > MAX_COLOURINGS) {
            continue;
        }
        if (key && type == EV_COMPUTE_LOCAL && ++local_runs > MAX_LOCAL_RUNS) {
            continue;
        }
        if (key && type == EV_QUIT) {
            reply.type = REPLY_NONE;
            computation_quit(&reply);
            REQUIRE(reply.type == REPLY_NONE || reply.type == MSG_ABORT, "the quit's reply is no abort");
        } else if (key) {
            reply.type = REPLY_NONE; // the payload keeps what it held
            handle_keyboard_event(type, &reply);
        } else {
            const message msg = received(static_cast<uint8_t>(type), in);
            std::memset(&reply, 0, sizeof(reply));
            reply.type = REPLY_NONE;
            handle_message(&msg, &reply);
        }
        if (!(key && type == EV_QUIT)) {
            REQUIRE(reply_allowed(key, type, reply.type), "a reply the event may not give");
        }
        REQUIRE(computation.grid == grid.get() && computation.img == img.get(), "the buffers moved");
        check_repaint(computation_take_repaint());
        if (default_picture) {
            check_default_schedule(reply);
        }
        if (reply.type != REPLY_NONE) {
            write_outcome(reply);
        }
    }
    computation_report_now();

    restore_stderr();
    computation.grid = nullptr;
    computation.img = nullptr;
    return 0;
}
