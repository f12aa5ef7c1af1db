#include "io_nonblock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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

int read_one(int fd, uint8_t *byte_out)
{
    const ssize_t r = read(fd, byte_out, 1);
    return r > 0 ? 1 : static_cast<int>(r);
}

} // namespace

int io_open(const char *path, int open_flags)
{
    const int fd = open(path, open_flags | O_NOCTTY | O_SYNC);
    if (fd < 0) {
        return -1;
    }
    // Only pipes and serial lines are spoken to: a regular file or directory
    // planted at a predictable path is refused.
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    flags &= ~O_NONBLOCK;
    CHECK(fcntl(fd, F_SETFL, flags) >= 0);
    return fd;
}

int io_open_reader(const char *path)
{
    return io_open(path, O_RDONLY | O_NONBLOCK);
}

int io_open_writer(const char *path)
{
    return io_open(path, O_WRONLY);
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
    struct pollfd pfd {};
    pfd.fd = fd;
    pfd.events = POLLIN | POLLRDNORM;
    const int ready = poll(&pfd, 1, timeout_ms);
    if (ready <= 0) {
        return 0; // timeout, interrupted poll
    }
    if (pfd.revents & (POLLIN | POLLRDNORM)) {
        const int r = read_one(fd, byte_out);
        if (r != 0) {
            return r; // a byte, or a failed read
        }
    }
    // End of file, a hang-up (the writer has gone), an error or an invalid
    // descriptor: poll reports each at once and keeps reporting it, so there
    // is nothing to wait on. Wait out the timeout instead of returning at
    // once, so that a caller that loops on this does not spin, and watch
    // for data meanwhile (a writer that opens the FIFO again). Poll returned
    // at once, so the timeout starts now.
    const long long deadline = now_ms() + timeout_ms;
    for (long long left = deadline - now_ms(); left > 0; left = deadline - now_ms()) {
        const int slice = left < HANGUP_SLICE_MS ? static_cast<int>(left) : HANGUP_SLICE_MS;
        poll(nullptr, 0, slice);
        pfd.revents = 0;
        if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLRDNORM))) {
            const int r = read_one(fd, byte_out);
            if (r != 0) {
                return r;
            }
        }
    }
    return 0;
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
