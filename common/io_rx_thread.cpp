#include "io_rx_thread.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

#include "check.h"
#include "event_queue.h"
#include "io_nonblock.h"
#include "log_limit.h"
#include "program.h"
#include "shared_data.h"
#include "text.h"
#include "workers.h"

namespace {

// The start-up flush throws away what a previous run left in the pipe. It
// ends after a quiet half second, as a receiver's first poll would; once it
// has run that long it also ends at the first pause of FLUSH_PAUSE_MS
// between bytes (a frame written at once arrives without one), and it never
// runs longer than FLUSH_LIMIT_MS, so that a peer that keeps talking cannot
// hold it. It looks at `quit` at least every FLUSH_QUIT_CHECK_MS.
constexpr int FLUSH_QUIET_MS = IO_FLUSH_QUIET_MS;
constexpr int FLUSH_PAUSE_MS = IO_FLUSH_PAUSE_MS;
constexpr int FLUSH_LIMIT_MS = IO_FLUSH_LIMIT_MS;
constexpr int FLUSH_QUIT_CHECK_MS = 50;

// The two lines about bad input are printed at most LOG_LIMIT_LINES times
// a second; the rest are counted and summed up in one line.
constexpr const char *BAD_INPUT_COUNT_LINE = "ERROR: %lu more bad bytes or frames were dropped\n";

// Set once the start-up flush is over; read by the main thread.
std::atomic<bool> flush_over{false};

// Reads and drops whatever arrives until the flush ends (see above). Returns
// false when `quit` was set meanwhile: the receiver then stops at once.
bool flush_stale_input(shared_data *data, io_reader *in)
{
    const long long start = io_now_ms();
    long long last = start; // the last byte dropped, or the start
    for (;;) {
        if (shared_quit(data)) {
            return false;
        }
        const long long now = io_now_ms();
        // A quiet FLUSH_QUIET_MS, last + FLUSH_QUIET_MS, always comes after this.
        const long long end = std::min(std::max(start + FLUSH_QUIET_MS, last + FLUSH_PAUSE_MS), start + FLUSH_LIMIT_MS);
        if (now >= end) {
            return true;
        }
        const int r = io_reader_fill(in, static_cast<int>(std::min<long long>(end - now, FLUSH_QUIT_CHECK_MS)), IO_READER_SIZE);
        if (r > 0) {
            // Everything read at once arrived before now: all of it is stale.
            io_reader_drop(in);
            last = io_now_ms();
        } else if (r < 0) {
            return true; // a failed read ends it too; the loop reports the next one
        }
    }
}

// The smallest frame: a type and a checksum.
constexpr int MIN_FRAME_LEN = 2;

// Messages decoded from one read, pushed into the queue together: one lock
// and at most one wake-up of the main thread for the lot.
struct pending_events {
    event events[EVENT_QUEUE_CAPACITY];
    int count = 0;
};

void push_pending(pending_events &pending)
{
    queue_push_all(pending.events, pending.count);
    pending.count = 0;
}

// How much the next read may take. The receiver never holds more bytes than
// it could hand on without waiting: at most the rest of the frame it is
// collecting and one shortest frame for each free slot of the queue. When
// the queue is full, it thus stops reading where a reader of single bytes
// would, and what it has not taken stays in the pipe for the writer's
// back-pressure.
int read_limit(int collected, int expected)
{
    const int current = collected > 0 ? expected - collected : MIN_FRAME_LEN;
    return std::min(IO_READER_SIZE, current + queue_room() * MIN_FRAME_LEN);
}

// Called at every byte, timeout and failed read, before it is handled: once
// the window of lines that were not printed is over, says how many (after
// the messages decoded before it).
void before_input(log_limit &log, pending_events &pending)
{
    if (log_limit_count_due(&log)) {
        push_pending(pending);
        log_limit_report_now(&log);
    }
}

} // namespace

namespace {

// What the receiver keeps between bytes.
struct receiver {
    shared_data *data;
    const program_profile *profile;
    io_reader in;
    pending_events pending;
    log_limit bad = log_limit_make(BAD_INPUT_COUNT_LINE);
    uint8_t frame[sizeof(message)];
    int collected = 0;      // 0: no frame started
    int expected = 0;       // 0: no length expected
    bool streaming = false; // the last wait brought bytes
    bool more = false;      // the last read filled its limit: more may be waiting
};

void read_failed(receiver &rx)
{
    before_input(rx.bad, rx.pending);
    fprintf(stderr, "ERROR: Cannot receive data from the serial port\n");
}

// Called when every byte read so far is handled: reads more, waiting for it
// if nothing is waiting. Returns false when the receiver is to stop.
bool refill(receiver &rx)
{
    // Once quit is set the receiver stops at this point; what it has not
    // read stays in the pipe.
    if (rx.more) {
        // Go on with what is waiting in the pipe, without waking the main
        // thread for every read of a stream.
        queue_push_all_quietly(rx.pending.events, rx.pending.count);
        rx.pending.count = 0;
        if (shared_quit(rx.data)) {
            return false;
        }
        const int limit = read_limit(rx.collected, rx.expected);
        const int r = io_reader_fill(&rx.in, 0, limit);
        rx.more = r == limit;
        if (r > 0) {
            return true;
        }
        if (r < 0) {
            read_failed(rx);
        }
    }
    // Nothing more is waiting: hand on what the reads brought, then wait.
    push_pending(rx.pending);
    if (shared_quit(rx.data)) {
        return false;
    }
    int timeout = IO_READ_TIMEOUT_MS;
    if (rx.streaming) {
        poll(nullptr, 0, IO_STREAM_PAUSE_MS); // see IO_STREAM_PAUSE_MS
        timeout -= IO_STREAM_PAUSE_MS;
    }
    const int limit = read_limit(rx.collected, rx.expected);
    const int r = io_reader_fill(&rx.in, timeout, limit);
    rx.streaming = r > 0;
    rx.more = r == limit;
    if (r == 0) {
        before_input(rx.bad, rx.pending);
        if (rx.collected > 0) {
            fprintf(stderr, "WARN: the packet has not been received discard what has been read\n");
            rx.collected = 0;
            rx.expected = 0;
        }
    } else if (r < 0) {
        read_failed(rx);
    }
    return r > 0 || !shared_quit(rx.data);
}

// Adds one byte to the frame being collected; a frame that is complete is
// decoded and its message put aside for the queue.
void take_byte(receiver &rx, uint8_t byte)
{
    before_input(rx.bad, rx.pending);
    if (rx.collected == 0) {
        int len_of_type = 0;
        if (!message_wire_size(byte, &len_of_type)) {
            push_pending(rx.pending); // the line comes after the messages before the byte
            if (log_limit_allows(&rx.bad)) {
                // The byte is the peer's: shown as text only when it is
                // printable, so that it cannot act on the terminal.
                fprintf(stderr, "ERROR: Unknown message type has been received 0x%x\n - '%s'", byte,
                        printable_text(&byte, 1).c_str());
            }
            return;
        }
        rx.expected = len_of_type;
        const size_t len = static_cast<size_t>(rx.expected);
        CHECK_AT(rx.profile->source_file, len <= sizeof(message));
    }
    rx.frame[rx.collected++] = byte;
    if (rx.collected < rx.expected) {
        return;
    }
    message *msg = new (std::nothrow) message;
    CHECK_AT(rx.profile->source_file, msg);
    if (message_decode(rx.frame, rx.collected, msg)) {
        rx.pending.events[rx.pending.count++] = event{rx.profile->src_pipe, rx.profile->ev_pipe_message, msg};
        if (rx.pending.count == EVENT_QUEUE_CAPACITY) {
            push_pending(rx.pending);
        }
    } else {
        delete msg;
        push_pending(rx.pending);
        if (log_limit_allows(&rx.bad)) {
            fprintf(stderr, "ERROR: Cannot parse message type %d\n", rx.frame[0]);
        }
    }
    rx.collected = 0;
    rx.expected = 0;
}

} // namespace

bool io_rx_flush_over()
{
    return flush_over.load();
}

void *io_rx_thread(void *arg)
{
    receiver rx;
    rx.data = static_cast<shared_data *>(arg);
    rx.profile = &program_profile_get();
    io_reader_init(&rx.in, rx.data->fd_in);

    // Whatever is already waiting in the pipe is stale: throw it away.
    bool go_on = flush_stale_input(rx.data, &rx.in);
    flush_over.store(true);
    while (go_on) {
        if (io_reader_has_bytes(&rx.in)) {
            take_byte(rx, io_reader_take(&rx.in));
        } else {
            go_on = refill(rx);
        }
    }
    push_pending(rx.pending);

    queue_push(event{rx.profile->src_pipe, rx.profile->ev_quit, nullptr});
    log_thread_exit("io_rx_thread");
    return nullptr;
}
