#pragma once
// The computation controller: the picture's region and resolution, the Julia
// parameters, the chunk schedule, the iteration grid and its colour image.
// It turns commands from the keyboard into requests to the module, places
// the module's results into the grid and colours the image. It runs on the
// main thread only; it fills the reply that the event loop sends but never
// sends, never frees a received message, and never paints: it says what the
// window is to show anew (computation_take_repaint), and the loop paints it.

#include <cstdint>

#include "message.h"

struct computation {
    double re_min; // left edge of the region
    double im_min; // bottom edge
    double re_max; // right edge
    double im_max; // top edge
    uint16_t grid_w;
    uint16_t grid_h;
    double c_re; // Julia constant
    double c_im;
    double d_re; // step between pixel columns, derived from the region
    double d_im; // step between pixel rows, negative: rows run downward
    uint8_t n;   // iteration limit

    // The chunk schedule: the current chunk's first (top-left) pixel in the
    // grid and in the plane.
    uint16_t cur_x;
    uint16_t cur_y;
    double chunk_re;
    double chunk_im;
    uint8_t chunk_n_re; // chunk size in pixels
    uint8_t chunk_n_im;
    uint16_t nbr_chunks;
    uint16_t cid; // current chunk, from 0; nbr_chunks or more once past the last one

    uint8_t *grid; // grid_w * grid_h iteration counts, row-major; null until allocated
    uint8_t *img;  // grid_w * grid_h pixels of R, G, B; null until allocated
    bool computing; // a chunk was requested and neither the last MSG_DONE nor an abort was seen
};

// The picture as the program starts: region -1.6..1.6 by -1.1..1.1 on
// 640 x 480 pixels, c = -0.4 + 0.6i, 60 iterations, chunks of 64 x 48 pixels.
// The steps are 0 here; computation_init derives them.
extern const struct computation computation_defaults;

// The program's one record, owned by main, which allocates its buffers.
extern struct computation computation;

// Copies the defaults into `computation` and derives d_re and d_im. The grid
// and image pointers are null afterwards.
void computation_init();

// What the window is to show anew after an event: nothing, a part of the
// image, or all of it.
enum class repaint_kind { none, part, whole };

struct repaint {
    repaint_kind kind;
    // kind == part: the rectangle of the image coloured anew (columns x ..
    // x + w - 1, rows y .. y + h - 1); empty (w or h 0) when nothing was
    // placed since the last colouring.
    int x, y, w, h;
};

// What the events handled since the last call left to paint, and nothing
// until the next one: all of the image if any of them asked for that, else
// the union of their parts.
repaint computation_take_repaint();

// Handles a command from the keyboard (an abort once the module has answered
// nothing for a while gives up the requests it has not answered:
// request_pairing.h): `type` is one of EV_COMPUTE,
// EV_RESET_CHUNK, EV_ABORT, EV_GET_VERSION, EV_SET_COMPUTE, EV_COMPUTE_LOCAL,
// EV_CLEAR_BUFFER or EV_REFRESH; any other type does nothing. `reply` comes
// with type REPLY_NONE and is filled when something is to be sent.
void handle_keyboard_event(int type, message *reply);

// Handles a message received from the module. `reply` comes cleared to
// zeros with type REPLY_NONE and is filled when something is to be sent;
// MSG_COMPUTE_DATA never fills it, so for pixel data it may come as it is.
// The module's data and MSG_DONE count for the current chunk only once the
// module has answered the chunk's request (request_pairing.h); others
// change nothing and are logged as frames outside a computation (data of
// another chunk during a computation with the line that says so). Lines
// about frames that were not expected or that answer nothing, and about
// data outside the grid, are limited to ten a second, each kind.
void handle_message(const message *msg, message *reply);

// What became of a request the event loop tried to write: a reply filled by
// handle_keyboard_event or handle_message, or the chunk request that
// waits. `written` is send_message's result, `error` its errno when it
// failed. A chunk request refused for want of room (EAGAIN) waits to be
// written again, until it is written, the user aborts or quits, or the
// chunk ends otherwise; any other refusal is final.
void request_result(const message *request, bool written, int error);

// Copies the chunk request that waits to be written again into *request and
// returns true; false when none waits.
bool chunk_request_waiting(message *request);

// The user quits: `reply` (preset to REPLY_NONE) becomes MSG_ABORT when a
// computation runs, whose flag stays set; from now on nothing more is
// requested.
void computation_quit(message *reply);

// The count lines of the limited lines that were not printed (about
// unexpected frames, frames that answer nothing, data out of range): those
// that are due (call at every event handled, and by the time
// computation_report_due_at gives), or all at once (at the end).
void computation_report_due();
void computation_report_now();

// When the first count line is due (monotonic ms); LLONG_MAX when none.
long long computation_report_due_at();
