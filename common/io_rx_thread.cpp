#include "io_rx_thread.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "check.h"
#include "event_queue.h"
#include "clock.h"
#include "pipe_reader.h"
#include "log_limit.h"
#include "program.h"
#include "shared_data.h"
#include "text.h"
#include "workers.h"

namespace {

// The start-up flush (io_rx_thread.h) looks at `quit` at least this often.
constexpr int FLUSH_QUIT_CHECK_MS = 50;

// The two lines about bad input are printed at most LOG_LIMIT_LINES times
// a second; the rest are counted and summed up in one line.
constexpr const char *BAD_INPUT_COUNT_LINE = "ERROR: %lu more bad bytes or frames were dropped\n";

// The batch the receiver handed on last, until it is freed.
struct handover {
    std::mutex mtx;
    std::condition_variable freed;
    const rx_batch *with_main = nullptr;
};

handover hand;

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
    shared_data *data;
    const program_profile *profile;
    io_reader in;
    log_limit bad = log_limit_make(BAD_INPUT_COUNT_LINE);
    std::vector<message> pending; // decoded, not yet handed on
    uint8_t frame[sizeof(message)]; // a frame that a read ended in the middle of
    int collected = 0;              // its bytes so far; 0: no frame started
    int expected = 0;               // its length
};

// Hands the messages decoded so far to the main thread as one batch, once
// it has freed the previous one.
void hand_on(receiver &rx)
{
    if (rx.pending.empty()) {
        return;
    }
    rx_batch *batch = rx_batch_make(rx.pending.data(), static_cast<int>(rx.pending.size()));
    rx.pending.clear();
    {
        std::unique_lock<std::mutex> lock(hand.mtx);
        hand.freed.wait(lock, [] { return hand.with_main == nullptr; });
        hand.with_main = batch;
    }
    queue_push(event{rx.profile->src_pipe, rx.profile->ev_pipe_batch, batch});
}

// Before a line about bad input, or what the receiver meets next: once the
// second of held-back lines is over, says how many. Every line comes after
// the messages decoded before it.
void count_line_if_due(receiver &rx)
{
    if (log_limit_count_due(&rx.bad)) {
        hand_on(rx);
        log_limit_report_now(&rx.bad);
    }
}

// Whether the next line about bad input is printed; if so, the messages
// before it have been handed on.
bool bad_line(receiver &rx)
{
    count_line_if_due(rx);
    if (!log_limit_allows(&rx.bad)) {
        return false;
    }
    hand_on(rx);
    return true;
}

// A whole frame of `len` bytes: its message joins the batch, or the frame is
// refused.
void take_frame(receiver &rx, const uint8_t *frame, int len)
{
    rx.pending.emplace_back();
    if (message_decode(frame, len, &rx.pending.back())) {
        return;
    }
    rx.pending.pop_back();
    if (bad_line(rx)) {
        fprintf(stderr, "ERROR: Cannot parse message type %d\n", frame[0]);
    }
}

// Cuts the bytes of one read into frames. A frame that starts in the read
// and ends in a later one is collected in rx.frame.
void take_bytes(receiver &rx, const uint8_t *bytes, int count)
{
    count_line_if_due(rx);
    const uint8_t *p = bytes;
    const uint8_t *const end = bytes + count;
    while (p < end) {
        if (rx.collected == 0) {
            count_line_if_due(rx);
            int len = 0;
            if (!message_wire_size(*p, &len)) {
                if (bad_line(rx)) {
                    // The byte is the peer's: shown as text only when it is
                    // printable, so that it cannot act on the terminal.
                    fprintf(stderr, "ERROR: Unknown message type has been received 0x%x\n - '%s'", *p,
                            printable_text(p, 1).c_str());
                }
                ++p;
                continue;
            }
            const size_t frame_len = static_cast<size_t>(len);
            CHECK_AT(rx.profile->source_file, frame_len <= sizeof(message));
            if (end - p >= len) {
                take_frame(rx, p, len); // straight from the read
                p += len;
                continue;
            }
            rx.expected = len;
        }
        const int part = std::min(static_cast<int>(end - p), rx.expected - rx.collected);
        std::copy(p, p + part, rx.frame + rx.collected);
        rx.collected += part;
        p += part;
        if (rx.collected == rx.expected) {
            take_frame(rx, rx.frame, rx.collected);
            rx.collected = 0;
            rx.expected = 0;
        }
    }
}

// One wait for input and what it brought. Returns false when the receiver
// is to stop.
bool receive(receiver &rx)
{
    hand_on(rx);
    if (shared_quit(rx.data)) {
        return false; // what has not been read stays in the pipe
    }
    // A wait that brings nothing drops a started frame: its next byte did
    // not come within IO_READ_TIMEOUT_MS.
    const int r = io_reader_fill(&rx.in, IO_READ_TIMEOUT_MS);
    if (r > 0) {
        take_bytes(rx, rx.in.buf, r);
        return true;
    }
    count_line_if_due(rx);
    if (r == 0) {
        if (rx.collected > 0) {
            fprintf(stderr, "WARN: the packet has not been received discard what has been read\n");
            rx.collected = 0;
            rx.expected = 0;
        }
    } else {
        fprintf(stderr, "ERROR: Cannot receive data from the serial port\n");
    }
    return !shared_quit(rx.data);
}

} // namespace

rx_batch *rx_batch_make(const message *msgs, int count)
{
    CHECK(count >= 1);
    const size_t bytes = sizeof(rx_batch) + sizeof(message) * static_cast<size_t>(count);
    void *mem = ::operator new(bytes, std::nothrow);
    CHECK_AT(program_profile_get().source_file, mem);
    message *records = reinterpret_cast<message *>(static_cast<char *>(mem) + sizeof(rx_batch));
    std::copy(msgs, msgs + count, records);
    return new (mem) rx_batch{count, records};
}

void rx_batch_free(rx_batch *batch)
{
    {
        std::lock_guard<std::mutex> lock(hand.mtx);
        if (hand.with_main == batch) {
            hand.with_main = nullptr;
            hand.freed.notify_one();
        }
    }
    batch->~rx_batch();
    ::operator delete(batch);
}

void *io_rx_thread(void *arg)
{
    receiver rx;
    rx.data = static_cast<shared_data *>(arg);
    rx.profile = &program_profile_get();
    io_reader_init(&rx.in, rx.data->fd_in);
    rx.pending.reserve(IO_READER_SIZE / 6); // a read full of pixel frames
    {
        // A batch of an earlier receiver of this process that nobody freed
        // must not hold this one up.
        std::lock_guard<std::mutex> lock(hand.mtx);
        hand.with_main = nullptr;
    }

    // Whatever is already waiting in the pipe is stale: throw it away.
    bool go_on = flush_stale_input(rx.data, &rx.in);
    while (go_on) {
        go_on = receive(rx);
    }
    hand_on(rx);

    queue_push(event{rx.profile->src_pipe, rx.profile->ev_quit, nullptr});
    log_thread_exit("io_rx_thread");
    return nullptr;
}
