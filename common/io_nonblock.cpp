#include "io_nonblock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "check.h"

namespace {

// Working copy and the attributes standard input had before raw mode.
struct termios tio_work;
struct termios tio_saved;
volatile sig_atomic_t tio_saved_valid = 0;

// While the writer's end is closed (or the descriptor is at end of file, or
// in error), poll reports it at once; the wait is then made in slices of this
// length so that data from a new writer is still taken up promptly.
constexpr int HANGUP_SLICE_MS = 10;

// Async-signal-safe: tcsetattr, sigaction and raise only.
void restore_terminal_on_signal(int sig)
{
    if (tio_saved_valid) {
        tcsetattr(STDIN_FILENO, TCSANOW, &tio_saved);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig); // delivered with its default effect once the handler returns
}

void install_terminal_restore_handlers()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    const int signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT};
    for (int sig : signals) {
        // A signal the program was started with ignored (nohup, a background
        // job) stays ignored: it ends nothing, so there is nothing to restore.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction sa {};
        sa.sa_handler = restore_terminal_on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

io_refusal refusal_of(const struct stat &st)
{
    if (!S_ISFIFO(st.st_mode)) {
        return io_refusal::not_fifo;
    }
    if (st.st_uid != geteuid()) {
        return io_refusal::foreign_owner;
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        return io_refusal::world_writable;
    }
    return io_refusal::none;
}

// Reads what is there, at most `cap` bytes: the count, 0 at end of file or
// when a non-blocking descriptor has nothing, -1 when the read failed.
int read_some(int fd, uint8_t *buf, size_t cap)
{
    const ssize_t r = read(fd, buf, cap);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    return r >= 0 ? static_cast<int>(r) : -1;
}

// Waits up to `timeout_ms` for input and reads what is there, at most `cap`
// bytes. Returns the count, 0 when nothing came (timeout, interrupted poll,
// end of file, hang-up, error or invalid descriptor), -1 when the read
// failed.
int read_within(int fd, int timeout_ms, uint8_t *buf, size_t cap)
{
    // The wait ends timeout_ms from now, whatever poll reports meanwhile.
    const long long deadline = io_now_ms() + timeout_ms;
    struct pollfd pfd {};
    pfd.fd = fd;
    pfd.events = POLLIN | POLLRDNORM;
    const int ready = poll(&pfd, 1, timeout_ms);
    if (ready <= 0) {
        return 0; // timeout, interrupted poll
    }
    if (pfd.revents & (POLLIN | POLLRDNORM)) {
        const int r = read_some(fd, buf, cap);
        if (r != 0) {
            return r; // bytes, or a failed read
        }
    }
    // End of file, a hang-up (the writer has gone), an error or an invalid
    // descriptor: poll reports each at once and keeps reporting it, so there
    // is nothing to wait on. Wait out the timeout instead of returning at
    // once, so that a caller that loops on this does not spin, and watch
    // for data meanwhile (a writer that opens the FIFO again), until the
    // deadline: a writer that hangs up in the middle of the wait does not
    // make it longer.
    for (long long left = deadline - io_now_ms(); left > 0; left = deadline - io_now_ms()) {
        const int slice = left < HANGUP_SLICE_MS ? static_cast<int>(left) : HANGUP_SLICE_MS;
        poll(nullptr, 0, slice);
        pfd.revents = 0;
        if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLRDNORM))) {
            const int r = read_some(fd, buf, cap);
            if (r != 0) {
                return r;
            }
        }
    }
    return 0;
}

} // namespace

long long io_now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char *io_refusal_text(io_refusal why)
{
    switch (why) {
    case io_refusal::not_fifo:
        return "not a FIFO";
    case io_refusal::foreign_owner:
        return "owned by another user";
    case io_refusal::world_writable:
        return "writable by others";
    case io_refusal::replaced:
        return "replaced while it was being opened";
    case io_refusal::in_use:
        return "in use by another process";
    case io_refusal::none:
        break;
    }
    return "";
}

int io_open(const char *path, int open_flags, io_refusal *why)
{
    io_refusal ignored;
    io_refusal &refusal = why != nullptr ? *why : ignored;
    refusal = io_refusal::none;

    // The programs speak over named pipes only. A predictable path in a
    // shared folder could hold anything: a device (whose open alone may have
    // effects), a FIFO another user planted to read or inject frames, or a
    // link to either. Nothing but our own FIFO is opened.
    struct stat before;
    if (stat(path, &before) != 0) {
        return -1; // missing, or not reachable: open() would fail the same way
    }
    refusal = refusal_of(before);
    if (refusal != io_refusal::none) {
        return -1;
    }
    const int fd = open(path, open_flags | O_NOCTTY | O_SYNC);
    if (fd < 0) {
        return -1;
    }
    // The path may have been swapped between the check and the open.
    struct stat after;
    if (fstat(fd, &after) != 0) {
        close(fd);
        return -1;
    }
    refusal = refusal_of(after);
    if (refusal == io_refusal::none && (after.st_dev != before.st_dev || after.st_ino != before.st_ino)) {
        refusal = io_refusal::replaced;
    }
    if (refusal != io_refusal::none) {
        close(fd);
        return -1;
    }
    // A failing F_GETFL stops the program like a failing F_SETFL.
    const int flags = fcntl(fd, F_GETFL);
    CHECK_TEXT(flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) >= 0,
                  "fcntl(fd, F_SETFL, flags) >= 0");
    return fd;
}

int io_open_reader(const char *path, io_refusal *why)
{
    const int fd = io_open(path, O_RDONLY | O_NONBLOCK, why);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        if (why != nullptr) {
            *why = io_refusal::in_use;
        }
        return -1;
    }
    return fd;
}

int io_open_writer(const char *path, io_refusal *why)
{
    return io_open(path, O_WRONLY, why);
}

bool io_set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) >= 0;
}

void io_close_fd(int fd)
{
    close(fd);
}

int io_write_byte(int fd, uint8_t byte)
{
    return static_cast<int>(write(fd, &byte, 1));
}

int io_read_byte(int fd)
{
    uint8_t byte = 0;
    return read(fd, &byte, 1) == 1 ? byte : -1;
}

int io_read_byte_timeout(int fd, int timeout_ms, uint8_t *byte_out)
{
    return read_within(fd, timeout_ms, byte_out, 1);
}

void io_reader_init(io_reader *reader, int fd)
{
    reader->fd = fd;
    reader->flowing = false;
    // Non-blocking, a read can simply be tried: in a stream there is
    // usually something, and a poll beforehand would only double the calls.
    reader->nonblocking = io_set_nonblocking(fd);
}

int io_reader_fill(io_reader *reader, int timeout_ms)
{
    int r = 0;
    if (reader->nonblocking && reader->flowing) {
        // Bytes came last time: more are likely there, and a read tried at
        // once saves the poll. Nothing there (or end of file, which is
        // waited out below) leaves it to the wait.
        r = read_some(reader->fd, reader->buf, sizeof(reader->buf));
        if (r == 0 && timeout_ms > 0) {
            r = read_within(reader->fd, timeout_ms, reader->buf, sizeof(reader->buf));
        }
    } else {
        r = read_within(reader->fd, timeout_ms, reader->buf, sizeof(reader->buf));
    }
    reader->flowing = r > 0;
    return r;
}

void terminal_raw_mode(bool restore)
{
    const bool is_terminal = tcgetattr(STDIN_FILENO, &tio_work) == 0;
    if (!restore) {
        tio_saved_valid = 0;
        tio_saved = tio_work;
        tio_saved_valid = is_terminal;
        install_terminal_restore_handlers();
        cfmakeraw(&tio_work);
        tio_work.c_oflag |= OPOST;
        tcsetattr(STDIN_FILENO, TCSANOW, &tio_work);
    } else {
        tcsetattr(STDIN_FILENO, TCSANOW, &tio_saved);
    }
}

int terminal_read_key()
{
    for (;;) {
        const int c = getchar();
        if (c != EOF || !ferror(stdin) || errno != EINTR) {
            return c;
        }
        clearerr(stdin);
    }
}

void io_ignore_sigpipe()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

void io_open_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // open() takes the lowest free number, which is this one: the ones
        // below it are open by now.
        const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}
