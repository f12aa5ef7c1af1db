#include "computation.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app_events.h"
#include "clock.h"
#include "julia.h"
#include "log_limit.h"
#include "request_pairing.h"
#include "text.h"

const struct computation computation_defaults = {
    .re_min = -1.6,
    .im_min = -1.1,
    .re_max = 1.6,
    .im_max = 1.1,
    .grid_w = 640,
    .grid_h = 480,
    .c_re = -0.4,
    .c_im = 0.6,
    .d_re = 0.0,
    .d_im = 0.0,
    .n = 60,
    .cur_x = 0,
    .cur_y = 0,
    .chunk_re = 0.0,
    .chunk_im = 0.0,
    .chunk_n_re = 64,
    .chunk_n_im = 48,
    .nbr_chunks = 0,
    .cid = 0,
    .grid = nullptr,
    .img = nullptr,
    .computing = false,
};

struct computation computation;

namespace {

// What the controller keeps beside the record: which frames count for the
// current chunk, the chunk request that waits for room in the pipe, and
// whether the user has quit.
struct controller_state {
    request_pairing pairing;
    bool quitting;        // the user quit: nothing more is requested
    bool request_waiting; // `waiting` was refused for want of room and is to be written again
    message waiting;      // the current chunk's MSG_COMPUTE while request_waiting
    // Lines a peer can provoke without end, each kind limited on its own:
    // about frames that were not expected (data or a chunk's end that does
    // not count), about frames that answer nothing (a reply with nothing
    // outstanding, an announcement, the module's abort), and the warning
    // about data outside the grid. A normal run's lines are never limited.
    log_limit unexpected;
    log_limit unanswered;
    log_limit out_of_range;
    // The grid's counts placed since the picture was last coloured lie in
    // columns x0 .. x1 - 1 and rows y0 .. y1 - 1; x0 >= x1: none.
    int x0, y0, x1, y1;
    repaint to_paint; // what the window is to show anew
    unsigned data_frames; // MSG_COMPUTE_DATA received, modulo the unsigned range
};

controller_state ctl;

} // namespace

void computation_init()
{
    computation = computation_defaults;
    computation.d_re = (computation.re_max - computation.re_min) / (1.0 * computation.grid_w);
    computation.d_im = -(computation.im_max - computation.im_min) / (1.0 * computation.grid_h);
    pairing_reset(&ctl.pairing, monotonic_ms());
    ctl.quitting = false;
    ctl.request_waiting = false;
    ctl.unexpected = log_limit_make("WARN: %lu more lines about unexpected frames were not printed\n");
    ctl.unanswered = log_limit_make("WARN: %lu more lines about frames that answer nothing were not printed\n");
    ctl.out_of_range = log_limit_make("WARN: %lu more lines about data out of range were not printed\n");
    ctl.x0 = ctl.y0 = ctl.x1 = ctl.y1 = 0;
    ctl.to_paint = repaint{repaint_kind::none, 0, 0, 0, 0};
}

repaint computation_take_repaint()
{
    const repaint r = ctl.to_paint;
    ctl.to_paint = repaint{repaint_kind::none, 0, 0, 0, 0};
    return r;
}

namespace {

// Whether the module's data and MSG_DONE count for the current chunk now.
bool chunk_frames_count()
{
    return computation.computing && ctl.pairing.chunk_open;
}

// The current chunk is over or abandoned: nothing more of it is awaited,
// and its request no longer waits to be written.
void close_chunk()
{
    pairing_close_chunk(&ctl.pairing);
    ctl.request_waiting = false;
}

void reset_schedule()
{
    computation.cur_x = 0;
    computation.cur_y = 0;
    computation.chunk_re = computation.re_min;
    computation.chunk_im = computation.im_max;
    computation.cid = 0;
    computation.nbr_chunks = static_cast<uint16_t>((computation.grid_w * computation.grid_h) /
                                                   (computation.chunk_n_re * computation.chunk_n_im));
}

// The end of a row of chunks is taken from the accumulated real part, not
// from cur_x, so that the chunk origins match the module's arithmetic.
void advance_chunk()
{
    computation.cur_x = static_cast<uint16_t>(computation.cur_x + computation.chunk_n_re);
    computation.chunk_re = computation.chunk_n_re * computation.d_re + computation.chunk_re;
    if (computation.chunk_re >= computation.re_max) {
        computation.chunk_re = computation.re_min;
        computation.chunk_im = computation.chunk_n_im * computation.d_im + computation.chunk_im;
        computation.cur_x = 0;
        computation.cur_y = static_cast<uint16_t>(computation.cur_y + computation.chunk_n_im);
    }
}

// Stores one count for the pixel in column i_re, row i_im of the current
// chunk. Only the grid bound is checked, not the chunk's.
void place_result(unsigned i_re, unsigned i_im, uint8_t iter)
{
    const uint32_t offset = (computation.cur_x + i_re) + (computation.cur_y + i_im) * computation.grid_w;
    if (offset < static_cast<uint32_t>(computation.grid_w * computation.grid_h)) {
        computation.grid[offset] = iter;
        const int x = static_cast<int>(offset % computation.grid_w);
        const int y = static_cast<int>(offset / computation.grid_w);
        if (ctl.x0 >= ctl.x1) {
            ctl.x0 = x;
            ctl.x1 = x + 1;
            ctl.y0 = y;
            ctl.y1 = y + 1;
        } else {
            ctl.x0 = std::min(ctl.x0, x);
            ctl.x1 = std::max(ctl.x1, x + 1);
            ctl.y0 = std::min(ctl.y0, y);
            ctl.y1 = std::max(ctl.y1, y + 1);
        }
    } else if (log_limit_allows(&ctl.out_of_range)) {
        fprintf(stderr, "WARN: received grid results is out of range of the current grid");
    }
}

void paint_whole()
{
    ctl.to_paint = repaint{repaint_kind::whole, 0, 0, 0, 0};
}

// Adds the rectangle to what is to be painted anew.
void paint_part(int x, int y, int w, int h)
{
    repaint &r = ctl.to_paint;
    if (r.kind == repaint_kind::whole) {
        return;
    }
    if (r.kind == repaint_kind::part && r.w > 0 && r.h > 0) {
        if (w > 0 && h > 0) {
            const int x1 = std::max(r.x + r.w, x + w);
            const int y1 = std::max(r.y + r.h, y + h);
            r.x = std::min(r.x, x);
            r.y = std::min(r.y, y);
            r.w = x1 - r.x;
            r.h = y1 - r.y;
        }
        return;
    }
    r = repaint{repaint_kind::part, x, y, w, h};
}

void colour_and_repaint()
{
    grid_to_image(computation.grid_w, computation.grid_h, computation.grid,
                  static_cast<uint8_t>(computation.n + 1), computation.img);
    paint_whole();
    ctl.x0 = ctl.y0 = ctl.x1 = ctl.y1 = 0;
}

// colour_and_repaint for what can have changed since the picture was last
// coloured: the counts placed since. Elsewhere the grid, and so the colours,
// are as they were.
void colour_and_repaint_placed()
{
    const int w = ctl.x1 - ctl.x0;
    const int h = ctl.y1 - ctl.y0;
    grid_to_image_rect(computation.grid_w, computation.grid, static_cast<uint8_t>(computation.n + 1),
                       computation.img, ctl.x0, ctl.y0, w, h);
    paint_part(ctl.x0, ctl.y0, w, h);
    ctl.x0 = ctl.y0 = ctl.x1 = ctl.y1 = 0;
}

void fill_compute_request(message *reply)
{
    reply->type = MSG_COMPUTE;
    reply->data.compute.cid = static_cast<uint8_t>(computation.cid);
    reply->data.compute.re = computation.chunk_re;
    reply->data.compute.im = computation.chunk_im;
    reply->data.compute.n_re = computation.chunk_n_re;
    reply->data.compute.n_im = computation.chunk_n_im;
}

void log_resolution()
{
    fprintf(stderr, "INFO: Set new computation resolution %dx%d no. of chunks: %d\n",
            computation.grid_w, computation.grid_h, computation.nbr_chunks);
}

void start_computation(message *reply)
{
    if (computation.computing) {
        fprintf(stderr, "WARN: New computation requested but it is discarded due on ongoing computation\n");
        return;
    }
    reset_schedule();
    log_resolution();
    fill_compute_request(reply);
    computation.computing = true;
    fprintf(stderr, "INFO: New computation chunk id: %d for part %d x %d\n",
            reply->data.compute.cid, reply->data.compute.n_re, reply->data.compute.n_im);
}

void set_parameters(message *reply)
{
    if (computation.computing) {
        fprintf(stderr, "WARN: New computation parameters requested but it is discarded due to on ongoing computation\n");
        return;
    }
    reply->type = MSG_SET_COMPUTE;
    reply->data.set_compute.c_re = computation.c_re;
    reply->data.set_compute.c_im = computation.c_im;
    reply->data.set_compute.d_re = computation.d_re;
    reply->data.set_compute.d_im = computation.d_im;
    reply->data.set_compute.n = computation.n;
    reset_schedule();
    log_resolution();
}

// Walks every chunk in schedule order, each row by row, left to right, with
// the same arithmetic as the module, so both give the same grid.
void compute_locally()
{
    reset_schedule();
    do {
        unsigned i_re = 0;
        unsigned i_im = 0;
        while (i_re < computation.chunk_n_re && i_im < computation.chunk_n_im) {
            const uint8_t count = julia_iterations(computation.n, computation.c_re, computation.c_im,
                                                   i_re * computation.d_re + computation.chunk_re,
                                                   i_im * computation.d_im + computation.chunk_im);
            place_result(i_re, i_im, count);
            if (++i_re >= computation.chunk_n_re) {
                i_re = 0;
                ++i_im;
            }
        }
        advance_chunk();
        ++computation.cid;
    } while (computation.cid < computation.nbr_chunks);
}

// A MSG_DONE counts only for the chunk whose request the module has
// answered; any other (one that was on its way when the user aborted and
// started again, say) changes nothing. Once the user has quit nothing more
// is requested.
void chunk_done(message *reply)
{
    if (!chunk_frames_count()) {
        if (log_limit_allows(&ctl.unexpected)) {
            fprintf(stderr, "INFO: Module reports the computation is done computing: 0\n");
        }
        return;
    }
    fprintf(stderr, "INFO: Module reports the computation is done computing: 1\n");
    close_chunk();
    // The chunk that is done is shown; the schedule then moves on. The next
    // request goes out after the repaint.
    colour_and_repaint_placed();
    ++computation.cid;
    if (computation.cid < computation.nbr_chunks) {
        advance_chunk();
        if (!ctl.quitting) {
            fill_compute_request(reply);
            fprintf(stderr, "INFO: Prepare new chunk of data cid: %d\n", reply->data.compute.cid);
        }
    } else {
        computation.computing = false;
    }
}

// Data counts for the current chunk once the module has answered its
// request. Data of another chunk while a computation runs is told as such,
// whether that answer has come or not; data of the current chunk before it
// cannot count yet, like data outside a computation.
void compute_data(const msg_compute_data &data)
{
    if (computation.computing && data.cid != computation.cid) {
        pairing_other_chunk(&ctl.pairing);
        if (log_limit_allows(&ctl.unexpected)) {
            fprintf(stderr,
                    "WARN: received compute data has cid %d which is different from cid %d - cannot align data to "
                    "the grid properly\n",
                    data.cid, computation.cid);
        }
        return;
    }
    if (!chunk_frames_count()) {
        if (log_limit_allows(&ctl.unexpected)) {
            fprintf(stderr, "WARN: Module sends new data without computing \n");
        }
        return;
    }
    place_result(data.i_re, data.i_im, data.iter);
}

// A reply's line: every reply to a request is told; one that answers
// nothing a peer can send without end, and is limited.
bool reply_line_allowed(bool answers_something)
{
    return answers_something || log_limit_allows(&ctl.unanswered);
}

} // namespace

void handle_keyboard_event(int type, message *reply)
{
    switch (type) {
    case EV_COMPUTE:
        start_computation(reply);
        break;
    case EV_SET_COMPUTE:
        set_parameters(reply);
        break;
    case EV_RESET_CHUNK:
        if (computation.computing) {
            fprintf(stderr, "WARN: Chunk reset request discarded, it is currently computing\n");
        } else {
            fprintf(stderr, "INFO: Chunk reset request\n");
        }
        break;
    case EV_ABORT:
        if (const uint64_t given_up = pairing_give_up_if_quiet(&ctl.pairing, monotonic_ms())) {
            fprintf(stderr, "WARN: the module has answered nothing for %lld s: %llu requests are no longer waited for\n",
                    PAIRING_QUIET_MS / 1000, static_cast<unsigned long long>(given_up));
        }
        if (!computation.computing) {
            fprintf(stderr, "WARN: Abort requested but it is not computing\n");
        }
        reply->type = MSG_ABORT;
        computation.computing = false;
        close_chunk();
        break;
    case EV_GET_VERSION:
        reply->type = MSG_GET_VERSION;
        fprintf(stderr, "INFO: Get version requested\n");
        break;
    case EV_COMPUTE_LOCAL:
        compute_locally();
        colour_and_repaint();
        break;
    case EV_CLEAR_BUFFER:
        memset(computation.grid, 1, static_cast<size_t>(computation.grid_w) * computation.grid_h);
        colour_and_repaint();
        break;
    case EV_REFRESH:
        paint_whole(); // the image as last coloured
        break;
    default:
        break;
    }
}

void handle_message(const message *msg, message *reply)
{
    // The clock is read for what can answer a request; of a stream of data
    // a frame in 64 (a row of a chunk) is enough to tell the module speaks.
    const bool timed = msg->type != MSG_COMPUTE_DATA || (++ctl.data_frames & 63) == 0;
    const long long now = timed ? monotonic_ms() : 0;
    switch (msg->type) {
    case MSG_OK:
        if (reply_line_allowed(pairing_reply(&ctl.pairing, now))) {
            fprintf(stderr, "INFO: Receive ok from module\n");
        }
        break;
    case MSG_ERROR:
        if (reply_line_allowed(pairing_reply(&ctl.pairing, now))) {
            fprintf(stderr, "WARN: Receive error from Module\n");
        }
        break;
    case MSG_ABORT:
        if (log_limit_allows(&ctl.unanswered)) {
            fprintf(stderr, "INFO: Abort from Module\n");
        }
        computation.computing = false;
        close_chunk();
        break;
    case MSG_DONE:
        pairing_heard(&ctl.pairing, now);
        chunk_done(reply);
        break;
    case MSG_VERSION: {
        if (!reply_line_allowed(pairing_reply(&ctl.pairing, now))) {
            break;
        }
        const msg_version &v = msg->data.version;
        if (v.patch != 0) {
            fprintf(stderr, "INFO: Module ver. %d.%d-p%d\n", v.major, v.minor, v.patch);
        } else {
            fprintf(stderr, "INFO: Module ver. %d.%d\n", v.major, v.minor);
        }
        break;
    }
    case MSG_STARTUP: {
        // The text ends at its first zero byte, if any; what the peer sent
        // is shown as text only where it is printable.
        if (log_limit_allows(&ctl.unanswered)) {
            const uint8_t *text = msg->data.startup.text;
            const size_t len = strnlen(reinterpret_cast<const char *>(text), STARTUP_TEXT_LEN);
            fprintf(stderr, "INFO: Module restarted - '%s'\n", printable_text(text, len).c_str());
        }
        // A chunk request that waits for room is not written to a module
        // that may have restarted: it would lack the parameters and
        // compute a wrong chunk. Nothing else changes: a module that only
        // announced itself again still answers what it has read.
        ctl.request_waiting = false;
        break;
    }
    case MSG_COMPUTE_DATA:
        if (timed) {
            pairing_heard(&ctl.pairing, now);
        }
        compute_data(msg->data.compute_data);
        break;
    default: // requests of the application itself: nothing to do
        break;
    }
}

void request_result(const message *request, bool written, int error)
{
    switch (request->type) {
    case MSG_ABORT:
    case MSG_GET_VERSION:
    case MSG_SET_COMPUTE:
    case MSG_COMPUTE:
        break;
    default:
        return; // nothing the module answers
    }
    // Every MSG_COMPUTE is the current chunk's: it is sent when the chunk
    // becomes current, and only while computing.
    const bool chunk_request = request->type == MSG_COMPUTE;
    if (written) {
        pairing_written(&ctl.pairing, chunk_request);
        if (chunk_request) {
            ctl.request_waiting = false;
        }
    } else if (chunk_request && error == EAGAIN && computation.computing && !ctl.quitting) {
        ctl.waiting = *request;
        ctl.request_waiting = true;
    }
}

bool chunk_request_waiting(message *request)
{
    if (!ctl.request_waiting) {
        return false;
    }
    *request = ctl.waiting;
    return true;
}

void computation_quit(message *reply)
{
    if (computation.computing) {
        reply->type = MSG_ABORT; // `computing` stays set
    }
    ctl.quitting = true;
    ctl.request_waiting = false;
}

void computation_report_due()
{
    log_limit_report_due(&ctl.unexpected);
    log_limit_report_due(&ctl.unanswered);
    log_limit_report_due(&ctl.out_of_range);
}

void computation_report_now()
{
    log_limit_report_now(&ctl.unexpected);
    log_limit_report_now(&ctl.unanswered);
    log_limit_report_now(&ctl.out_of_range);
}

long long computation_report_due_at()
{
    return std::min({log_limit_count_due_at(&ctl.unexpected), log_limit_count_due_at(&ctl.unanswered),
                     log_limit_count_due_at(&ctl.out_of_range)});
}
