#include "pipe_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "clock.h"
#include "pipe_open.h"

namespace {

// While the writer's end is closed (or the descriptor is at end of file, or
// in error), poll reports it at once; the wait is then made in slices of this
// length so that data from a new writer is still taken up promptly.
constexpr int HANGUP_SLICE_MS = 10;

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

} // namespace

int io_read_within(int fd, int wake_fd, int timeout_ms, uint8_t *buf, size_t cap)
{
    // The wait ends timeout_ms from now, whatever poll reports meanwhile,
    // or as soon as wake_fd is readable.
    const long long deadline = monotonic_ms() + timeout_ms;
    struct pollfd pfd[2] = {{fd, POLLIN | POLLRDNORM, 0}, {wake_fd, POLLIN, 0}};
    const nfds_t watched = wake_fd >= 0 ? 2 : 1;
    const int ready = poll(pfd, watched, timeout_ms);
    if (ready <= 0) {
        return 0; // timeout, interrupted poll
    }
    if (pfd[0].revents & (POLLIN | POLLRDNORM)) {
        const int r = read_some(fd, buf, cap);
        if (r != 0) {
            return r; // bytes, or a failed read
        }
    } else if (watched == 2 && pfd[1].revents != 0) {
        return 0; // woken
    }
    // End of file, a hang-up (the writer has gone), an error or an invalid
    // descriptor: poll reports each at once and keeps reporting it, so there
    // is nothing to wait on. Wait out the timeout instead of returning at
    // once, so that a caller that loops on this does not spin, and watch
    // for data meanwhile (a writer that opens the FIFO again), until the
    // deadline: a writer that hangs up in the middle of the wait does not
    // make it longer. The wake-up ends it too.
    for (long long left = deadline - monotonic_ms(); left > 0; left = deadline - monotonic_ms()) {
        const int slice = left < HANGUP_SLICE_MS ? static_cast<int>(left) : HANGUP_SLICE_MS;
        if (watched == 2) {
            pfd[1].revents = 0;
            if (poll(&pfd[1], 1, slice) > 0) {
                return 0; // woken
            }
        } else {
            poll(nullptr, 0, slice);
        }
        pfd[0].revents = 0;
        if (poll(&pfd[0], 1, 0) > 0 && (pfd[0].revents & (POLLIN | POLLRDNORM))) {
            const int r = read_some(fd, buf, cap);
            if (r != 0) {
                return r;
            }
        }
    }
    return 0;
}

void io_reader_init(io_reader *reader, int fd, int wake_fd)
{
    reader->fd = fd;
    reader->wake_fd = wake_fd;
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
            r = io_read_within(reader->fd, reader->wake_fd, timeout_ms, reader->buf, sizeof(reader->buf));
        }
    } else {
        r = io_read_within(reader->fd, reader->wake_fd, timeout_ms, reader->buf, sizeof(reader->buf));
    }
    reader->flowing = r > 0;
    return r;
}
