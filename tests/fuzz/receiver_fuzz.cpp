// Fuzz harness of the pipe receiver: the real io_rx_thread, with the real
// event queue, cutter and decoder, reads from a pipe whose every byte,
// pause, read error and interrupted poll the fuzzer chooses. The system
// calls beneath the receiver (poll, read and the monotonic clock) are
// replaced at link time (-Wl,--wrap) for the receiver's thread and its
// descriptor only, and time is virtual: a pause of any length costs
// nothing, so the start-up flush, the 500 ms cut-off, the count lines and
// every wait are exercised exactly.
//
// The pipe notes what each of its calls gave the receiver and when. What
// the receiver posts and what the main thread prints of its batches are
// compared with an independent model of the framing and logging rules run
// over those notes: the messages in order, and the log.
//
// Input: byte 0 bits 1-3 choose what the pipe does once the script is over
// (silence, end of file, hang-up, POLLERR, POLLNVAL). Then operations, each
// a head byte and a gap byte (the pause before the operation, see gap_ms):
//   head & 3 == 0 or 1  data: 1 + (head >> 2) bytes follow, all arriving at
//                       once
//   head & 3 == 2       the next read fails (EIO)
//   head & 3 == 3       the next poll is interrupted (EINTR)
// Once the script is over the pipe keeps to its last state; one virtual
// second later `quit` is set, and the receiver must end.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "event_queue.h"
#include "fuzz_check.h"
#include "io_rx_thread.h"
#include "message.h"
#include "shared_data.h"

extern "C" {
int __real_poll(struct pollfd *fds, nfds_t nfds, int timeout);
ssize_t __real_read(int fd, void *buf, size_t count);
int __real_clock_gettime(clockid_t clock, struct timespec *ts);
int __wrap_poll(struct pollfd *fds, nfds_t nfds, int timeout);
ssize_t __wrap_read(int fd, void *buf, size_t count);
int __wrap_clock_gettime(clockid_t clock, struct timespec *ts);
}

namespace {

using fuzz_check::redirect_stderr;
using fuzz_check::restore_stderr;

#define REQUIRE(cond, what) FUZZ_REQUIRE("receiver_fuzz", cond, what)

constexpr int TIMEOUT_MS = IO_READ_TIMEOUT_MS;
constexpr int64_t QUIT_AFTER_MS = 1000;   // virtual time from the end of the script to `quit`
constexpr int64_t STOP_WITHIN_MS = 10000; // virtual time after `quit` by which the receiver must end
constexpr long MAX_CALLS = 2000000;       // fake system calls per input; more is a spin

// The codes the receiver is given (the application's).
constexpr int RX_SOURCE = 0;
constexpr int RX_BATCH = 6;
constexpr int RX_QUIT = 5;

enum op_kind { OP_DATA, OP_READ_ERROR, OP_EINTR };

struct op {
    op_kind kind;
    int64_t at; // virtual arrival time, ms
    std::vector<uint8_t> bytes;
};

enum final_state { FINAL_SILENT, FINAL_EOF, FINAL_HANGUP, FINAL_POLLERR, FINAL_POLLNVAL };

// The pause before an operation: often short, often around the 500 ms
// timeout (boundary included), sometimes long.
int64_t gap_ms(uint8_t g)
{
    if (g < 100) {
        return g;
    }
    if (g < 200) {
        return 400 + (g - 100) * 2;
    }
    return 1000 + (g - 200) * 40;
}

struct input {
    final_state final;
    std::vector<op> ops;
};

input parse(const uint8_t *data, size_t size)
{
    input in{FINAL_SILENT, {}};
    if (size == 0) {
        return in;
    }
    const int f = (data[0] >> 1) & 7;
    in.final = f <= FINAL_POLLNVAL ? static_cast<final_state>(f) : FINAL_SILENT;
    size_t i = 1;
    int64_t now = 0;
    while (i < size) {
        const uint8_t head = data[i++];
        const uint8_t gap = i < size ? data[i++] : 0;
        now += gap_ms(gap);
        op o{OP_DATA, now, {}};
        switch (head & 3) {
        case 2:
            o.kind = OP_READ_ERROR;
            break;
        case 3:
            o.kind = OP_EINTR;
            break;
        default: {
            const size_t len = 1 + (head >> 2);
            for (size_t k = 0; k < len && i < size; ++k) {
                o.bytes.push_back(data[i++]);
            }
            if (o.bytes.empty()) {
                continue;
            }
            break;
        }
        }
        in.ops.push_back(std::move(o));
    }
    return in;
}

// --- the pipe as the receiver sees it ---------------------------------------

// What one call of the pipe gave the receiver: bytes read, a failed read,
// or nothing (a wait that ended empty, or any other poll without data).
enum note_kind { NOTE_DATA, NOTE_ERROR, NOTE_EMPTY };

struct note {
    note_kind kind;
    int64_t at;           // virtual time, ms
    size_t op;            // NOTE_DATA, NOTE_ERROR: the operation it came from (the first, for data)
    std::vector<uint8_t> bytes;
};

struct fake_pipe {
    const input *in = nullptr;
    std::vector<note> notes;
    shared_data *data = nullptr;
    int fd = -1;
    size_t idx = 0; // next operation
    size_t pos = 0; // bytes of ops[idx] already read
    int64_t now = 0; // virtual clock, ms
    bool quit_sent = false;
    long calls = 0;

    bool over() const { return idx >= in->ops.size(); }
    int64_t script_end() const { return in->ops.empty() ? 0 : in->ops.back().at; }

    void tick()
    {
        REQUIRE(++calls < MAX_CALLS, "the receiver spins: too many system calls without time passing");
        if (over()) {
            if (!quit_sent && now >= script_end() + QUIT_AFTER_MS) {
                shared_set_quit(data);
                quit_sent = true;
            }
            REQUIRE(now < script_end() + QUIT_AFTER_MS + STOP_WITHIN_MS, "the receiver does not stop on quit");
        }
    }

    // Lets `ms` of virtual time pass, or less if the next operation arrives
    // first and `until_arrival`; returns whether it arrived.
    bool wait(int64_t ms, bool until_arrival)
    {
        if (!over() && until_arrival) {
            const int64_t due = in->ops[idx].at;
            if (due <= now) {
                return true;
            }
            if (ms < 0 || due - now < ms) {
                now = due;
                return true;
            }
        }
        now += ms < 0 ? TIMEOUT_MS : ms;
        return false;
    }

    void empty() { notes.push_back(note{NOTE_EMPTY, now, 0, {}}); }

    int poll(struct pollfd *p, int timeout)
    {
        const int r = poll_fd(p, timeout);
        if (r <= 0 || (p->revents & (POLLIN | POLLRDNORM)) == 0) {
            empty();
        }
        return r;
    }

    int poll_fd(struct pollfd *p, int timeout)
    {
        p->revents = 0;
        if (over()) {
            // Silence waits out the timeout; the other states are reported
            // at once, as the kernel does.
            if (in->final == FINAL_SILENT) {
                wait(timeout, false);
            }
            tick();
            switch (in->final) {
            case FINAL_SILENT:
                return 0;
            case FINAL_EOF:
                p->revents = POLLIN;
                announced = true;
                return 1;
            case FINAL_HANGUP:
                p->revents = POLLHUP;
                return 1;
            case FINAL_POLLERR:
                p->revents = POLLERR;
                return 1;
            case FINAL_POLLNVAL:
                p->revents = POLLNVAL;
                return 1;
            }
            return 0;
        }
        const bool arrived = wait(timeout, true);
        tick();
        if (!arrived) {
            return 0;
        }
        if (timeout == 0 && in->ops[idx].kind != OP_DATA) {
            // A poll that does not wait sees data only: an interruption or
            // a failing read is met by the next poll that waits.
            return 0;
        }
        if (in->ops[idx].kind == OP_EINTR) {
            ++idx;
            errno = EINTR;
            return -1;
        }
        p->revents = p->events & (POLLIN | POLLRDNORM);
        announced = true;
        return 1;
    }

    // Whether the last poll reported input (a read then takes what is
    // due, errors included); a read that no poll announced, on the
    // non-blocking descriptor, takes data only.
    bool announced = false;

    ssize_t read(uint8_t *buf, size_t count)
    {
        tick();
        const bool after_poll = announced;
        announced = false;
        if (!after_poll && (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) {
            // A read tried before any wait: data that has arrived, else
            // nothing. An end of file reads as one; an interruption or a
            // failing read is left to the next poll that waits, and so is a
            // descriptor in error (its poll reports it).
            if (over()) {
                if (in->final == FINAL_EOF || in->final == FINAL_HANGUP) {
                    return 0;
                }
                errno = EAGAIN;
                return -1;
            }
            if (in->ops[idx].kind != OP_DATA || in->ops[idx].at > now) {
                errno = EAGAIN;
                return -1;
            }
        }
        if (over()) {
            if (in->final == FINAL_POLLERR) {
                errno = EIO;
                return -1;
            }
            if (in->final == FINAL_POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            if (in->final == FINAL_SILENT) {
                // A blocking read on a silent pipe would never return.
                REQUIRE(false, "read without data on a silent pipe");
            }
            return 0;
        }
        wait(-1, true); // a blocking read waits for the data
        const op &o = in->ops[idx];
        if (o.kind == OP_READ_ERROR) {
            notes.push_back(note{NOTE_ERROR, now, idx, {}});
            ++idx;
            errno = EIO;
            return -1;
        }
        REQUIRE(o.kind == OP_DATA, "read where the poll was to be interrupted");
        // A read takes what has arrived, from as many writes as it holds,
        // up to something that is no data.
        size_t n = 0;
        const size_t first = idx;
        while (n < count && !over() && in->ops[idx].kind == OP_DATA && in->ops[idx].at <= now) {
            const op &d = in->ops[idx];
            const size_t k = std::min(count - n, d.bytes.size() - pos);
            std::memcpy(buf + n, d.bytes.data() + pos, k);
            n += k;
            pos += k;
            if (pos == d.bytes.size()) {
                ++idx;
                pos = 0;
            }
        }
        notes.push_back(note{NOTE_DATA, now, first, std::vector<uint8_t>(buf, buf + n)});
        return static_cast<ssize_t>(n);
    }
};

thread_local fake_pipe *pipe_of_this_thread = nullptr;

} // namespace

int __wrap_poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    fake_pipe *p = pipe_of_this_thread;
    if (p != nullptr && nfds == 0) {
        p->wait(timeout, false);
        p->tick();
        p->empty();
        return 0;
    }
    if (p != nullptr && nfds == 1 && fds[0].fd == p->fd) {
        return p->poll(&fds[0], timeout);
    }
    return __real_poll(fds, nfds, timeout);
}

ssize_t __wrap_read(int fd, void *buf, size_t count)
{
    fake_pipe *p = pipe_of_this_thread;
    if (p != nullptr && fd == p->fd) {
        return p->read(static_cast<uint8_t *>(buf), count);
    }
    return __real_read(fd, buf, count);
}

int __wrap_clock_gettime(clockid_t clock, struct timespec *ts)
{
    fake_pipe *p = pipe_of_this_thread;
    if (p != nullptr && clock == CLOCK_MONOTONIC) {
        const int64_t ms = 1000000 + p->now; // any origin will do
        ts->tv_sec = static_cast<time_t>(ms / 1000);
        ts->tv_nsec = static_cast<long>((ms % 1000) * 1000000);
        return 0;
    }
    return __real_clock_gettime(clock, ts);
}

namespace {

// --- the model ----------------------------------------------------------------

int frame_length(uint8_t type)
{
    static const int lengths[10] = {2, 2, 2, 2, 2, 5, 11, 35, 21, 6};
    return type < 10 ? lengths[type] : 0;
}

using frame_bytes = std::vector<uint8_t>;

struct expected {
    std::vector<frame_bytes> messages; // posted, as frames, in order
    std::string log;                   // without the exit line
};

std::string unknown_type_line(uint8_t b)
{
    char text[96];
    std::snprintf(text, sizeof(text), "ERROR: Unknown message type has been received 0x%x\n - '", b);
    std::string line = text;
    if (b >= 0x20 && b <= 0x7e) {
        line += static_cast<char>(b);
    } else {
        std::snprintf(text, sizeof(text), "\\x%02x", b);
        line += text;
    }
    return line + "'";
}

const char *const DISCARD_LINE = "WARN: the packet has not been received discard what has been read\n";
const char *const READ_ERROR_LINE = "ERROR: Cannot receive data from the serial port\n";

// The lines about bad input (unknown type bytes, refused frames): at most
// ten in a second from the first of them; the others are counted, and the
// count is told once that second is over: before the next line the
// receiver has to say, or at the end of the call in which it became due,
// or when the receiver ends.
struct limited_log {
    std::string &out;
    bool open = false;
    int64_t since = 0;
    int shown = 0;
    unsigned long held = 0;

    void count_if_due(int64_t t)
    {
        if (held > 0 && t - since >= 1000) {
            count();
        }
    }
    void count()
    {
        out += "ERROR: " + std::to_string(held) + " more bad bytes or frames were dropped\n";
        held = 0;
        open = false;
    }
    void bad(int64_t t, const std::string &line)
    {
        count_if_due(t);
        if (!open || t - since >= 1000) {
            open = true;
            since = t;
            shown = 0;
        }
        if (shown < 10) {
            ++shown;
            out += line;
        } else {
            ++held;
        }
    }
};

// Where the start-up flush ends: bytes are thrown away until 500 ms have
// passed with no byte, or, once the flush has run 500 ms, until a pause of
// 50 ms, or until it has run 2 s, whichever comes first; a failed read ends
// it too, an interrupted poll does not. Returns the first operation after
// it and sets *end to its end.
size_t flush_model(const std::vector<op> &ops, int64_t *end_at)
{
    size_t i = 0;
    const int64_t start = 0;
    int64_t last = 0; // the last byte thrown away, or the start
    for (;;) {
        const int64_t end = std::min(std::max(start + 500, last + 50), start + 2000);
        if (i == ops.size() || ops[i].at >= end) {
            *end_at = end;
            return i;
        }
        if (ops[i].kind == OP_DATA) {
            last = ops[i].at;
        } else if (ops[i].kind == OP_READ_ERROR) {
            *end_at = ops[i].at;
            return i + 1; // the failed read ends the flush and is not told
        }
        ++i;
    }
}

// What the receiver must post and the main thread print for what the pipe
// gave it after the flush: a byte that is no type is reported and skipped;
// a frame is cut by its type's length and posted when its checksum holds; a
// started frame whose next byte does not come within 500 ms of the one
// before is dropped with a warning, when the receiver next looks (the byte
// at exactly 500 ms still belongs to it); a failed read is reported and
// keeps the frame.
expected model(const input &in, const std::vector<note> &notes)
{
    expected out;
    int64_t flush_end = 0;
    const size_t after_flush = flush_model(in.ops, &flush_end);
    limited_log limited{out.log};
    std::vector<uint8_t> frame;
    int want = 0;
    int64_t last = 0; // the last byte of the started frame
    const auto cut_off_if_late = [&](int64_t t) {
        if (!frame.empty() && t > last + 500) {
            limited.count_if_due(t);
            out.log += DISCARD_LINE;
            frame.clear();
        }
    };
    for (const note &n : notes) {
        if (n.kind == NOTE_EMPTY ? n.at < flush_end : n.op < after_flush) {
            continue; // the flush's
        }
        switch (n.kind) {
        case NOTE_EMPTY:
            cut_off_if_late(n.at);
            break;
        case NOTE_ERROR:
            limited.count_if_due(n.at);
            out.log += READ_ERROR_LINE;
            break;
        case NOTE_DATA:
            cut_off_if_late(n.at);
            for (uint8_t b : n.bytes) {
                if (frame.empty()) {
                    want = frame_length(b);
                    if (want == 0) {
                        limited.bad(n.at, unknown_type_line(b));
                        continue;
                    }
                }
                frame.push_back(b);
                last = n.at;
                if (static_cast<int>(frame.size()) == want) {
                    unsigned sum = 0;
                    for (uint8_t x : frame) {
                        sum += x;
                    }
                    if ((sum & 0xFF) == 0xFF) {
                        out.messages.push_back(frame);
                    } else {
                        limited.bad(n.at, "ERROR: Cannot parse message type " + std::to_string(frame[0]) + "\n");
                    }
                    frame.clear();
                }
            }
            break;
        }
        limited.count_if_due(n.at);
    }
    if (limited.held > 0) {
        limited.count();
    }
    return out;
}

// The frame of a posted record, read field by field (little-endian doubles).
std::vector<uint8_t> frame_of(const message &m)
{
    std::vector<uint8_t> f = {m.type};
    auto put = [&](double d) {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        for (int k = 0; k < 8; ++k) {
            f.push_back(static_cast<uint8_t>(v >> (8 * k)));
        }
    };
    switch (m.type) {
    case MSG_VERSION:
        f.insert(f.end(), {m.data.version.major, m.data.version.minor, m.data.version.patch});
        break;
    case MSG_STARTUP:
        f.insert(f.end(), m.data.startup.text, m.data.startup.text + STARTUP_TEXT_LEN);
        break;
    case MSG_SET_COMPUTE:
        put(m.data.set_compute.c_re);
        put(m.data.set_compute.c_im);
        put(m.data.set_compute.d_re);
        put(m.data.set_compute.d_im);
        f.push_back(m.data.set_compute.n);
        break;
    case MSG_COMPUTE:
        f.push_back(m.data.compute.cid);
        put(m.data.compute.re);
        put(m.data.compute.im);
        f.push_back(m.data.compute.n_re);
        f.push_back(m.data.compute.n_im);
        break;
    case MSG_COMPUTE_DATA:
        f.insert(f.end(), {m.data.compute_data.cid, m.data.compute_data.i_re, m.data.compute_data.i_im,
                           m.data.compute_data.iter});
        break;
    default:
        break;
    }
    unsigned sum = 0;
    for (uint8_t x : f) {
        sum += x;
    }
    f.push_back(static_cast<uint8_t>(~sum));
    return f;
}

// A descriptor number that stays taken for the whole run, so that no real
// file ever shares it with the fake pipe.
int fake_fd()
{
    static const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd;
}

std::string read_all(int fd)
{
    std::string text;
    char buf[4096];
    off_t off = 0;
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof(buf), off);
        if (n <= 0) {
            return text;
        }
        text.append(buf, static_cast<size_t>(n));
        off += n;
    }
}

constexpr int SENTINEL_SOURCE = -77;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const input in = parse(data, size);
    queue_init();

    shared_data shared{false, fake_fd(), -1};
    rx_args args{&shared, RX_SOURCE, RX_BATCH, RX_QUIT, "receiver_fuzz.cpp"};
    fake_pipe pipe;
    pipe.in = &in;
    pipe.data = &shared;
    pipe.fd = shared.fd_in;

    const int log_fd = memfd_create("receiver-log", 0);
    REQUIRE(log_fd >= 0, "memfd_create failed");
    redirect_stderr(log_fd);

    pthread_t rx_id{};
    std::thread rx([&] {
        rx_id = pthread_self();
        pipe_of_this_thread = &pipe;
        io_rx_thread(&args);
        pipe_of_this_thread = nullptr;
    });

    // As the main thread does: each batch is read, its lines printed in
    // their place, and dropped at once.
    std::vector<frame_bytes> posted;
    bool ended = false;
    while (!ended) {
        const event ev = queue_pop();
        REQUIRE(ev.source == RX_SOURCE, "an event with another source than the receiver's");
        if (ev.type == RX_QUIT) {
            REQUIRE(ev.batch == nullptr, "a quit event with a batch");
            ended = true;
        } else {
            REQUIRE(ev.type == RX_BATCH, "an event of an unknown type");
            REQUIRE(ev.batch != nullptr && !(ev.batch->msgs.empty() && ev.batch->lines.empty()),
                    "a batch event without a batch, or an empty batch");
            size_t line = 0;
            for (size_t k = 0; k < ev.batch->msgs.size(); ++k) {
                rx_print_lines_before(*ev.batch, k, &line);
                posted.push_back(frame_of(ev.batch->msgs[k]));
            }
            rx_print_lines_before(*ev.batch, ev.batch->msgs.size(), &line);
            REQUIRE(line == ev.batch->lines.size(), "a line placed after the batch's end");
        }
    }
    rx.join();
    // Nothing may follow the receiver's last event.
    queue_push(event{SENTINEL_SOURCE, 0, nullptr});
    REQUIRE(queue_pop().source == SENTINEL_SOURCE, "an event after the receiver's quit event");

    restore_stderr();
    const std::string log = read_all(log_fd);
    close(log_fd);

    const expected want = model(in, pipe.notes);
    REQUIRE(posted.size() == want.messages.size(), "posted another number of messages than the model");
    REQUIRE(posted == want.messages, "a posted message differs from the model's");
    // The exit line travels in the last batch, after every other line.
    const std::string exit_line = "INFO: Exit io_rx_thread " + std::to_string(static_cast<long>(rx_id)) + "\n";
    if (log != want.log + exit_line) {
        std::fprintf(stderr, "--- logged\n%s\n--- expected\n%s%s\n", log.c_str(), want.log.c_str(),
                     exit_line.c_str());
        fuzz_check::fail("receiver_fuzz", "the log differs from the model's");
    }
    return 0;
}
