#pragma once
// Opening the named pipes the programs talk through, and nothing else: only
// a FIFO of the program's own user that others may not write to is opened,
// and the pipe a program reads is locked against a second reader. These
// functions keep no state, may be called from any thread, report failure by
// their result and never print.

// Why a path was refused without being opened, or closed again at once.
enum class io_refusal {
    none,           // not refused (opened, or open() itself failed: a missing path, no permission)
    not_fifo,       // anything but a named pipe: a file, a folder, a device
    foreign_owner,  // a FIFO owned by another user than the program's effective one
    world_writable, // a FIFO that every user may write to
    replaced,       // the path named another object when it was opened than when it was checked
    in_use,         // another process reads the FIFO already (io_open_reader only)
};

// The reason as the programs print it after "<path>: ", e.g. "not a FIFO".
const char *io_refusal_text(io_refusal why);

// Opens `path` with `flags` | O_NOCTTY | O_SYNC and returns the descriptor in
// blocking mode (O_NONBLOCK cleared), or -1. The path is checked with stat
// before the open, so nothing but such a FIFO is ever opened, and the
// descriptor again with fstat after it, which must be the same object. A
// refusal is told in *why when given. A failing status-flag change stops the
// program.
int io_open(const char *path, int flags, io_refusal *why = nullptr);

// Read side: O_RDONLY | O_NONBLOCK, so the open never waits for a writer.
// The program then holds an exclusive lock (flock) on the FIFO, so that a
// second program reading the same FIFO is refused (io_refusal::in_use)
// instead of sharing its bytes; the lock goes with the descriptor.
int io_open_reader(const char *path, io_refusal *why = nullptr);

// Write side: O_WRONLY; the open of a FIFO waits until it has a reader.
int io_open_writer(const char *path, io_refusal *why = nullptr);

// Switches `fd` to non-blocking mode: a write that does not fit fails with
// EAGAIN instead of waiting. Returns false when the mode cannot be changed.
bool io_set_nonblocking(int fd);

// A pipe for waking a thread out of its poll: both ends close-on-exec and
// non-blocking (a wake never waits, and a drain stops when it is empty).
// Returns false, with nothing left open, when it cannot be made so.
bool io_open_wake_pipe(int fds[2]);

// Closes the descriptor; the result of close is not reported.
void io_close_fd(int fd);
