// How the tap forwards.
//
// One thread around one poll. Each direction owns its two descriptors and
// the one read it holds: its input pipe is read only once the previous read
// has been written out whole, so a full pipe on one side stops that
// direction alone, and the other goes on in the same poll. The listing and
// the record are made by the same thread, right after the forwarding write
// of each read, and handed to the system before every wait.
//
// A direction mirrors the other programs' ends onto its own: its input pipe
// is open (and locked) only while its output pipe has a reader, so a writer
// without a reader behind the tap gets EPIPE as it would without it; when
// the writer of its input hangs up, it closes its output, so the reader
// there sees the hang-up, and opens it again when bytes come.
//
// Stop: SIGINT, SIGTERM and SIGHUP set a flag and write a byte into a pipe
// the poll watches; the loop ends and the listing lists what is pending.
// A direction that holds bytes its full pipe did not take yet has them
// written on if the reader makes room within a second; what is left then is
// dropped, with a line, and a drop entry in the record, which gets its end
// entry last; then the descriptors are closed.

#include "tap_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "check.h"
#include "clock.h"
#include "pipe_open.h"
#include "listing.h"
#include "record.h"
#include "pipe_report.h"
#include "release.h"

namespace {

// One read takes at most this much: a full pipe's worth.
constexpr size_t READ_SIZE = 1 << 16;
static_assert(READ_SIZE <= RECORD_MAX_LENGTH, "a read must fit into one entry of the record");

// A write side without reader is tried again, and an input whose writer
// has hung up looked at again, after this long: neither can be waited for.
constexpr long long RETRY_US = 10 * 1000;

// How long after the stop a reader may take what the tap holds for it: a
// request lost there leaves the application waiting for its answer for good.
constexpr long long STOP_PASS_ON_US = 1000 * 1000;

volatile sig_atomic_t stop_signal = 0; // the signal that stops the tap; 0: none yet
int wake_pipe[2] = {-1, -1};           // the handler writes a byte into [1]; the poll watches [0]

// Async-signal-safe: a flag and a write.
void on_stop_signal(int sig)
{
    const int saved = errno;
    stop_signal = sig;
    const char byte = 0;
    const ssize_t ignored = write(wake_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void install_stop_signals()
{
    const bool made = io_open_wake_pipe(wake_pipe);
    CHECK(made);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the tap was started with ignored (nohup) stays ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

long long start_us; // when the tap started, monotonic_us()

// Microseconds since the tap started.
long long now_us()
{
    return monotonic_us() - start_us;
}

struct direction {
    int index;             // DIR_APP_TO_MODULE or DIR_MODULE_TO_APP
    const char *from_path; // the pipe read
    const char *to_path;   // the pipe written
    int from_fd = -1;      // -1 while to_path has no reader (then to_fd is -1 too)
    int to_fd = -1;        // -1 while to_path has no reader, or while writer_gone
    bool writer_gone = false; // from_path's writer hung up: to_fd stays closed until bytes come again
    long long retry_us = 0;   // when to try to_path again (from_fd -1), or to look at from_path (writer_gone)
    size_t held = 0;    // bytes of the last read
    size_t written = 0; // of them, written on so far; held == written: nothing held
    uint8_t buf[READ_SIZE];
};

struct tap {
    direction dirs[DIR_COUNT];
    listing list;
    record_writer record;
    int status = 0; // EXIT_PIPE_FAILURE once a pipe was refused: the loop ends
};

enum class open_result { opened, no_reader, refused };

// A non-blocking open for writing: io_open's checks, then the open, which
// fails with ENXIO while the FIFO has no reader. Stores the descriptor, in
// non-blocking mode, in *fd.
open_result open_for_writing(const char *path, int *fd, io_refusal *why)
{
    errno = 0;
    *fd = io_open(path, O_WRONLY | O_NONBLOCK, why);
    if (*fd >= 0) {
        const bool nonblocking = io_set_nonblocking(*fd);
        CHECK(nonblocking);
        return open_result::opened;
    }
    return *why == io_refusal::none && errno == ENXIO ? open_result::no_reader : open_result::refused;
}

// Checks the pipe a direction reads without opening it for reading, which
// would let a writer waiting in its open go on although nothing is behind
// the tap yet: a non-blocking open for writing runs the same checks and
// fails with ENXIO when nobody reads the FIFO. When somebody does, the pipe
// is taken by another reader, unless that reader holds no lock.
bool check_read_side(const char *path, io_refusal *why)
{
    int fd = -1;
    switch (open_for_writing(path, &fd, why)) {
    case open_result::no_reader:
        return true;
    case open_result::refused:
        return false;
    case open_result::opened:
        break;
    }
    io_close_fd(fd);
    fd = io_open_reader(path, why);
    if (fd < 0) {
        return false;
    }
    io_close_fd(fd);
    return true;
}

void close_if_open(int *fd)
{
    if (*fd >= 0) {
        io_close_fd(*fd);
        *fd = -1;
    }
}

// A change of a direction's pipes: `format` is the whole line, its first
// conversion the direction's name, then `first` and `second`.
void log_change(const direction &d, const char *format, const char *first, const char *second)
{
    fprintf(stderr, format, direction_name(d.index), first, second);
}

// Lets go of what is held; what was not written is told, and recorded as
// dropped at `record_us`.
void drop_held(tap &t, direction &d, long long record_us, const char *why)
{
    if (d.written < d.held) {
        fprintf(stderr, "WARN: %s: %zu bytes read were not written: %s %s\n", direction_name(d.index),
                d.held - d.written, d.to_path, why);
        record_dropped(&t.record, record_us, d.index, d.held - d.written);
    }
    d.held = 0;
    d.written = 0;
}

// The reader of to_path has gone: the input is closed too, so its writer
// gets EPIPE, and to_path is tried again until it has a reader.
void reader_gone(tap &t, direction &d, long long now)
{
    drop_held(t, d, now, "has no reader");
    close_if_open(&d.to_fd);
    close_if_open(&d.from_fd);
    d.writer_gone = false;
    d.retry_us = now + RETRY_US;
    log_change(d, "INFO: %s: the reader of %s has gone: %s closed\n", d.to_path, d.from_path);
}

// The writer of from_path has hung up (nothing is held then): to_path is
// closed, so its reader sees the hang-up too.
void writer_hung_up(direction &d, long long now)
{
    close_if_open(&d.to_fd);
    d.writer_gone = true;
    d.retry_us = now + RETRY_US;
    log_change(d, "INFO: %s: the writer of %s hung up: %s closed\n", d.from_path, d.to_path);
}

// Writes on what is held, as far as the pipe takes it. Returns false when
// the reader has gone (EPIPE): what is left is still held.
bool write_held(direction &d)
{
    while (d.written < d.held) {
        const ssize_t w = write(d.to_fd, d.buf + d.written, d.held - d.written);
        if (w > 0) {
            d.written += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true; // the rest when the pipe has room
        } else {
            return false;
        }
    }
    d.held = 0;
    d.written = 0;
    return true;
}

// Opens to_path, closed since the writer of from_path hung up, for the bytes
// it sends again; refused, it sets the status that ends the tap.
open_result reopen_after_hang_up(tap &t, direction &d)
{
    io_refusal why = io_refusal::none;
    const open_result opened = open_for_writing(d.to_path, &d.to_fd, &why);
    switch (opened) {
    case open_result::opened:
        d.writer_gone = false;
        log_change(d, "INFO: %s: bytes from %s again: %s opened\n", d.from_path, d.to_path);
        break;
    case open_result::no_reader:
        break;
    case open_result::refused:
        report_pipe(d.to_path, why);
        t.status = EXIT_PIPE_FAILURE;
        break;
    }
    return opened;
}

// One read of from_path, forwarded, recorded and listed. A reader found
// gone is handled after the record has the read, so that a drop entry
// follows the read it belongs to.
void read_and_forward(tap &t, direction &d)
{
    CHECK(d.held == 0);
    ssize_t r;
    do {
        r = read(d.from_fd, d.buf, sizeof(d.buf));
    } while (r < 0 && errno == EINTR);
    const long long now = now_us();
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
    }
    if (r <= 0) {
        if (!d.writer_gone) {
            writer_hung_up(d, now);
        }
        return;
    }
    const size_t count = static_cast<size_t>(r);
    d.held = count;
    d.written = 0;
    // Refused, the bytes are still recorded and listed: they were read; the
    // tap then stops, and tells them dropped.
    const open_result opened = d.writer_gone ? reopen_after_hang_up(t, d) : open_result::opened;
    const bool gone =
        opened == open_result::no_reader || (opened == open_result::opened && d.to_fd >= 0 && !write_held(d));
    record_bytes(&t.record, now, d.index, d.buf, count);
    listing_bytes(&t.list, now, d.index, d.buf, count);
    if (gone) {
        reader_gone(t, d, now);
    }
}

// Opens to_path if it has a reader, and then from_path. Returns false when
// the tap is to stop.
bool try_connect(tap &t, direction &d, long long now)
{
    io_refusal why = io_refusal::none;
    switch (open_for_writing(d.to_path, &d.to_fd, &why)) {
    case open_result::no_reader:
        d.retry_us = now + RETRY_US;
        return true;
    case open_result::refused:
        report_pipe(d.to_path, why);
        t.status = EXIT_PIPE_FAILURE;
        return false;
    case open_result::opened:
        break;
    }
    d.from_fd = io_open_reader(d.from_path, &why);
    if (d.from_fd < 0) {
        report_pipe(d.from_path, why);
        t.status = EXIT_PIPE_FAILURE;
        return false;
    }
    d.writer_gone = false;
    log_change(d, "INFO: %s: %s has a reader: reading %s\n", d.to_path, d.from_path);
    return true;
}

// What is due without the poll: opens tried again, an input whose writer
// had hung up looked at.
void service(tap &t, direction &d, long long now)
{
    if (d.from_fd < 0) {
        if (now >= d.retry_us) {
            try_connect(t, d, now);
        }
        return;
    }
    if (d.writer_gone && now >= d.retry_us) {
        struct pollfd p {};
        p.fd = d.from_fd;
        p.events = POLLIN;
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            read_and_forward(t, d);
        } else {
            d.retry_us = now + RETRY_US;
        }
    }
}

bool wants_read(const direction &d)
{
    return d.from_fd >= 0 && !d.writer_gone && d.held == 0;
}

// The poll timeout in milliseconds up to the first thing due, -1 for none.
int poll_timeout(const tap &t, long long now)
{
    long long due = LLONG_MAX;
    for (const direction &d : t.dirs) {
        if (d.from_fd < 0 || d.writer_gone) {
            due = std::min(due, d.retry_us);
        }
    }
    const long long listed = listing_deadline(&t.list);
    if (listed != LLONG_MAX) {
        due = std::min(due, listed + 1); // listing_advance lists what ended before the time it is given
    }
    if (due == LLONG_MAX) {
        return -1;
    }
    const long long wait_us = due - now;
    return wait_us <= 0 ? 0 : static_cast<int>(std::min<long long>((wait_us + 999) / 1000, 60000));
}

void flush_outputs(tap &t)
{
    if (!t.list.text.empty()) {
        fwrite(t.list.text.data(), 1, t.list.text.size(), stdout);
        t.list.text.clear();
    }
    if (fflush(stdout) != 0) {
        clearerr(stdout); // nobody reads the listing: the forwarding goes on
    }
    record_flush(&t.record);
}

// The four pipes at start: every write side that has a reader is opened,
// and the read side of its direction then too; the other read sides are
// checked only. Every pipe refused is told, in the order of the command line.
bool open_pipes_at_start(tap &t)
{
    io_refusal why[PIPE_COUNT] = {};
    bool ok[PIPE_COUNT] = {};
    const int from_pipe[DIR_COUNT] = {PIPE_FROM_APP, PIPE_FROM_MODULE};
    const int to_pipe[DIR_COUNT] = {PIPE_TO_MODULE, PIPE_TO_APP};
    for (direction &d : t.dirs) {
        ok[to_pipe[d.index]] = open_for_writing(d.to_path, &d.to_fd, &why[to_pipe[d.index]]) != open_result::refused;
    }
    for (direction &d : t.dirs) {
        const int p = from_pipe[d.index];
        if (d.to_fd >= 0) {
            d.from_fd = io_open_reader(d.from_path, &why[p]);
            ok[p] = d.from_fd >= 0;
        } else {
            ok[p] = check_read_side(d.from_path, &why[p]);
        }
    }
    const char *paths[PIPE_COUNT] = {t.dirs[0].from_path, t.dirs[0].to_path, t.dirs[1].from_path,
                                     t.dirs[1].to_path};
    bool all = true;
    for (int p = 0; p < PIPE_COUNT; ++p) {
        if (!ok[p]) {
            report_pipe(paths[p], why[p]);
            all = false;
        }
    }
    for (direction &d : t.dirs) {
        if (!all || d.from_fd < 0) {
            // Not both ends: nothing of the direction stays open.
            close_if_open(&d.to_fd);
            close_if_open(&d.from_fd);
        } else {
            log_change(d, "INFO: %s: %s has a reader: reading %s\n", d.to_path, d.from_path);
        }
    }
    return all;
}

void forward_until_stopped(tap &t)
{
    while (stop_signal == 0 && t.status == 0) {
        long long now = now_us();
        for (direction &d : t.dirs) {
            service(t, d, now);
        }
        if (t.status != 0) {
            break;
        }
        listing_advance(&t.list, now);
        flush_outputs(t);

        struct pollfd fds[1 + 2 * DIR_COUNT];
        int from_slot[DIR_COUNT]; // index into fds, -1 for none
        int to_slot[DIR_COUNT];
        int n = 0;
        fds[n++] = pollfd{wake_pipe[0], POLLIN, 0};
        for (direction &d : t.dirs) {
            from_slot[d.index] = -1;
            to_slot[d.index] = -1;
            if (wants_read(d)) {
                from_slot[d.index] = n;
                fds[n++] = pollfd{d.from_fd, POLLIN, 0};
            }
            if (d.to_fd >= 0) {
                // Also without POLLOUT: poll tells when the reader has gone (POLLERR).
                to_slot[d.index] = n;
                fds[n++] = pollfd{d.to_fd, static_cast<short>(d.held > d.written ? POLLOUT : 0), 0};
            }
        }
        const int ready = poll(fds, static_cast<nfds_t>(n), poll_timeout(t, now));
        if (ready < 0) {
            CHECK(errno == EINTR);
            continue;
        }
        if (fds[0].revents != 0) {
            char drained[64];
            while (read(wake_pipe[0], drained, sizeof(drained)) > 0) {
            }
        }
        now = now_us();
        for (direction &d : t.dirs) {
            if (to_slot[d.index] >= 0) {
                const short ev = fds[to_slot[d.index]].revents;
                CHECK((ev & POLLNVAL) == 0);
                if ((ev & (POLLERR | POLLHUP)) || ((ev & POLLOUT) && !write_held(d))) {
                    reader_gone(t, d, now);
                    continue; // the input is closed with it
                }
            }
            if (from_slot[d.index] >= 0 && d.from_fd >= 0) {
                const short ev = fds[from_slot[d.index]].revents;
                CHECK((ev & POLLNVAL) == 0);
                if (ev & POLLIN) {
                    read_and_forward(t, d);
                } else if (ev & (POLLHUP | POLLERR)) {
                    writer_hung_up(d, now);
                }
            }
        }
    }
}

// After the stop: what a direction holds is written on as its reader makes
// room, up to STOP_PASS_ON_US after `stop_us`; what is left then is
// dropped. The drops are recorded at `stop_us`, the time of the record's end.
void pass_on_held(tap &t, long long stop_us)
{
    const long long deadline = stop_us + STOP_PASS_ON_US;
    for (;;) {
        struct pollfd fds[DIR_COUNT];
        direction *holding[DIR_COUNT];
        nfds_t n = 0;
        for (direction &d : t.dirs) {
            if (d.written < d.held && d.to_fd >= 0) {
                holding[n] = &d;
                fds[n++] = pollfd{d.to_fd, POLLOUT, 0};
            }
        }
        const long long left_us = deadline - now_us();
        if (n == 0 || left_us <= 0) {
            break;
        }
        if (poll(fds, n, static_cast<int>((left_us + 999) / 1000)) < 0) {
            CHECK(errno == EINTR);
            continue;
        }
        for (nfds_t i = 0; i < n; ++i) {
            direction &d = *holding[i];
            const short ev = fds[i].revents;
            CHECK((ev & POLLNVAL) == 0);
            if ((ev & (POLLERR | POLLHUP)) || ((ev & POLLOUT) && !write_held(d))) {
                drop_held(t, d, stop_us, "has no reader");
                close_if_open(&d.to_fd);
            }
        }
    }
    for (direction &d : t.dirs) {
        drop_held(t, d, stop_us, d.to_fd >= 0 ? "was still full 1 s after the stop" : "was refused");
    }
}

} // namespace

int run_tap(const tap_options &options)
{
    start_us = monotonic_us();
    static tap t; // two read buffers: too big for the stack
    t.dirs[DIR_APP_TO_MODULE].index = DIR_APP_TO_MODULE;
    t.dirs[DIR_APP_TO_MODULE].from_path = options.paths[PIPE_FROM_APP];
    t.dirs[DIR_APP_TO_MODULE].to_path = options.paths[PIPE_TO_MODULE];
    t.dirs[DIR_MODULE_TO_APP].index = DIR_MODULE_TO_APP;
    t.dirs[DIR_MODULE_TO_APP].from_path = options.paths[PIPE_FROM_MODULE];
    t.dirs[DIR_MODULE_TO_APP].to_path = options.paths[PIPE_TO_APP];
    listing_init(&t.list, options.mode);

    if (options.record_path != nullptr && !record_open(&t.record, options.record_path)) {
        return t.record.refused ? EXIT_RECORD_REFUSED : EXIT_RECORD_FAILURE;
    }
    if (!open_pipes_at_start(t)) {
        record_close(&t.record, now_us());
        return EXIT_PIPE_FAILURE;
    }
    install_stop_signals();
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    forward_until_stopped(t);

    const long long end = now_us();
    if (stop_signal != 0) {
        fprintf(stderr, "INFO: stopped by signal %d\n", static_cast<int>(stop_signal));
    }
    listing_end(&t.list, end);
    flush_outputs(t);
    pass_on_held(t, end);
    const bool recorded = record_close(&t.record, end);
    for (direction &d : t.dirs) {
        close_if_open(&d.from_fd);
        close_if_open(&d.to_fd);
    }
    if (t.status != 0) {
        return t.status;
    }
    return recorded ? 0 : EXIT_RECORD_FAILURE;
}
