#include "pipe_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "check.h"

namespace {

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

} // namespace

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
    const bool blocking = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) >= 0;
    CHECK_TEXT(blocking, "fcntl(fd, F_SETFL, flags) >= 0");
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

bool io_open_wake_pipe(int fds[2])
{
    if (pipe(fds) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0 || !io_set_nonblocking(fds[i])) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
    }
    return true;
}

void io_close_fd(int fd)
{
    close(fd);
}
