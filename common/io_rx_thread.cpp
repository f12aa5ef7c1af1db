#include "io_rx_thread.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "check.h"
#include "clock.h"
#include "event_queue.h"
#include "frame_cutter.h"
#include "log_limit.h"
#include "pipe_reader.h"
#include "text.h"
#include "workers.h"

namespace {

// The start-up flush (io_rx_thread.h) looks at `quit` at least this often.
constexpr int FLUSH_QUIT_CHECK_MS = 50;

// A batch of pixel data alone is held for more while the pipe brings more
// within RX_HOLD_MS, up to RX_HOLD_MAX messages: the main thread does
// nothing with data before the chunk's end but place it, and a hand-off per
// chunk costs less than a hand-off per row. Anything else in the batch (the
// chunk's MSG_DONE, a reply, a line) hands it on at once.
constexpr int RX_HOLD_MS = 2;
constexpr size_t RX_HOLD_MAX = 8192;

// The lines about bad bytes and frames are printed at most LOG_LIMIT_LINES
// times a second; the rest are counted and summed up in one line.
constexpr const char *BAD_INPUT_COUNT_LINE = "ERROR: %lu more bad bytes or frames were dropped\n";

// Reads and drops whatever arrives until the flush ends. Returns false when
// `quit` was set meanwhile: the receiver then stops at once.
bool flush_stale_input(shared_data *data, io_reader *in)
{
    const long long start = monotonic_ms();
    long long last = start; // the last byte dropped, or the start
    for (;;) {
        if (shared_quit(data)) {
            return false;
        }
        const long long now = monotonic_ms();
        const long long end =
            std::min(std::max(start + IO_FLUSH_QUIET_MS, last + IO_FLUSH_PAUSE_MS), start + IO_FLUSH_LIMIT_MS);
        if (now >= end) {
            return true;
        }
        const int r = io_reader_fill(in, static_cast<int>(std::min<long long>(end - now, FLUSH_QUIT_CHECK_MS)));
        if (r > 0) {
            // Everything read at once arrived before now: all of it is stale.
            last = monotonic_ms();
        } else if (r < 0) {
            return true; // a failed read ends it too; the loop reports the next one
        }
    }
}

// What the receiver keeps from one read to the next.
struct receiver {
    const rx_args *args;
    io_reader in;
    frame_cutter cut;
    log_limit bad = log_limit_make(BAD_INPUT_COUNT_LINE);
    std::unique_ptr<rx_batch> batch; // being filled; null while nothing is
    bool data_only = false;          // the batch holds MSG_COMPUTE_DATA and nothing else
};

// Room a batch of pixel data starts with: a chunk of the application's
// (64 x 48 pixels) fits, so that a batch held over a chunk's rows is never
// moved as it grows.
constexpr size_t PIXEL_BATCH_ROOM = 4096;

// The batch being filled, started when there is something to put in it,
// with room for `expected` messages.
rx_batch &filling(receiver &rx, size_t expected)
{
    if (!rx.batch) {
        rx_batch *msg = new (std::nothrow) rx_batch;
        CHECK_AT(rx.args->source_file, msg);
        rx.batch.reset(msg);
        rx.data_only = true;
        try {
            rx.batch->msgs.reserve(expected);
        } catch (const std::bad_alloc &) {
            CHECK_TEXT_AT(rx.args->source_file, false, "msg");
        }
    }
    return *rx.batch;
}

void add_line(receiver &rx, rx_what what, uint8_t byte = 0, unsigned long count = 0)
{
    rx_batch &b = filling(rx, 0);
    b.lines.push_back(rx_line{static_cast<uint32_t>(b.msgs.size()), what, byte, count});
    rx.data_only = false;
}

// Once the second of held-back lines is over, the line that counts them.
void count_line_if_due(receiver &rx)
{
    if (log_limit_count_due(&rx.bad)) {
        add_line(rx, rx_what::held_back, 0, log_limit_take_count(&rx.bad));
    }
}

// A line about bad input, unless the limit holds it back.
void bad_input(receiver &rx, rx_what what, uint8_t byte)
{
    count_line_if_due(rx);
    if (log_limit_allows(&rx.bad)) {
        add_line(rx, what, byte);
    }
}

void take_item(receiver &rx, const cut_item &item, size_t bytes_read)
{
    switch (item.kind) {
    case cut_kind::frame:
        try {
            // Pixel data comes a chunk at a time; anything else, a few
            // frames of at least two bytes each.
            const size_t expected = item.msg.type == MSG_COMPUTE_DATA ? PIXEL_BATCH_ROOM : bytes_read / 2 + 1;
            filling(rx, expected).msgs.push_back(item.msg);
        } catch (const std::bad_alloc &) {
            CHECK_TEXT_AT(rx.args->source_file, false, "msg");
        }
        rx.data_only = rx.data_only && item.msg.type == MSG_COMPUTE_DATA;
        break;
    case cut_kind::refused:
        bad_input(rx, rx_what::refused_frame, item.bytes[0]);
        break;
    case cut_kind::unknown:
        bad_input(rx, rx_what::unknown_byte, item.bytes[0]);
        break;
    case cut_kind::cut_off:
        // At most one a timeout: not limited.
        count_line_if_due(rx);
        add_line(rx, rx_what::cut_off);
        break;
    }
}

void hand_on(receiver &rx)
{
    if (rx.batch) {
        queue_push(event{rx.args->source, rx.args->ev_batch, std::move(rx.batch)});
    }
}

// How long the next wait may last: until a started frame runs out of time
// or a count line is due, and at most IO_READ_TIMEOUT_MS, so that `quit`
// is seen.
int wait_ms(const receiver &rx)
{
    const long long now_us = monotonic_us();
    long long until_us = now_us + IO_READ_TIMEOUT_MS * 1000LL;
    if (cutter_in_frame(&rx.cut)) {
        until_us = std::min(until_us, cutter_deadline(&rx.cut) + 1); // cut off once past its deadline
    }
    const long long count_at = log_limit_count_due_at(&rx.bad);
    if (count_at != LLONG_MAX) {
        until_us = std::min(until_us, count_at * 1000);
    }
    return static_cast<int>(std::max<long long>(0, (until_us - now_us + 999) / 1000));
}

bool worth_holding(const receiver &rx)
{
    return rx.batch && rx.data_only && rx.batch->msgs.size() < RX_HOLD_MAX;
}

// One wait for input and what it brought. Returns false when the receiver
// is to stop.
bool receive(receiver &rx)
{
    const bool holding = worth_holding(rx);
    if (!holding) {
        hand_on(rx);
    }
    if (shared_quit(rx.args->data)) {
        return false; // what has not been read stays in the pipe
    }
    const int r = io_reader_fill(&rx.in, holding ? std::min(RX_HOLD_MS, wait_ms(rx)) : wait_ms(rx));
    if (r <= 0 && holding) {
        hand_on(rx); // the pipe was quiet: what was held goes on, before anything this wait has to say
    }
    const long long now = monotonic_us();
    cut_item item;
    if (r > 0) {
        const size_t count = static_cast<size_t>(r);
        cutter_feed(&rx.cut, rx.in.buf, count, now);
        while (cutter_next(&rx.cut, &item)) {
            take_item(rx, item, count);
        }
    } else if (r == 0) {
        if (cutter_expire(&rx.cut, now, &item)) {
            take_item(rx, item, 0);
        }
    } else {
        count_line_if_due(rx);
        add_line(rx, rx_what::read_error); // the started frame, if any, is kept
    }
    count_line_if_due(rx);
    return !shared_quit(rx.args->data);
}

void print_line(const rx_line &line)
{
    switch (line.what) {
    case rx_what::unknown_byte:
        // The byte is the peer's: shown as text only when it is printable,
        // so that it cannot act on the terminal.
        fprintf(stderr, "ERROR: Unknown message type has been received 0x%x\n - '%s'", line.byte,
                printable_text(&line.byte, 1).c_str());
        break;
    case rx_what::refused_frame:
        fprintf(stderr, "ERROR: Cannot parse message type %d\n", line.byte);
        break;
    case rx_what::cut_off:
        fprintf(stderr, "WARN: the packet has not been received discard what has been read\n");
        break;
    case rx_what::read_error:
        fprintf(stderr, "ERROR: Cannot receive data from the serial port\n");
        break;
    case rx_what::held_back:
        fprintf(stderr, BAD_INPUT_COUNT_LINE, line.count);
        break;
    case rx_what::exit:
        log_thread_exit_of("io_rx_thread", line.count);
        break;
    }
}

} // namespace

void rx_print_lines_before(const rx_batch &batch, size_t i, size_t *next)
{
    for (; *next < batch.lines.size() && batch.lines[*next].before <= i; ++*next) {
        print_line(batch.lines[*next]);
    }
}

void rx_print_lines(const rx_batch &batch)
{
    size_t next = 0;
    rx_print_lines_before(batch, batch.msgs.size(), &next);
}

void *io_rx_thread(void *arg)
{
    receiver rx;
    rx.args = static_cast<const rx_args *>(arg);
    io_reader_init(&rx.in, rx.args->data->fd_in, rx.args->data->quit_wake[0]);
    cutter_init(&rx.cut);

    // Whatever is already waiting in the pipe is stale: throw it away.
    bool go_on = flush_stale_input(rx.args->data, &rx.in);
    while (go_on) {
        go_on = receive(rx);
    }
    // Lines held back are counted before the end, and the exit line comes
    // last, after every line of what was read: both travel in the last batch.
    if (const unsigned long held = log_limit_take_count(&rx.bad)) {
        add_line(rx, rx_what::held_back, 0, held);
    }
    add_line(rx, rx_what::exit, 0, thread_id_number());
    hand_on(rx);

    queue_push(event{rx.args->source, rx.args->ev_quit, nullptr});
    return nullptr;
}
