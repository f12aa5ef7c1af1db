#pragma once
// Named-pipe I/O and the raw terminal. The pipe functions keep no state and
// may be called from any thread; they report failure by their result and
// never print. The terminal functions belong to the main thread.

#include <cstdint>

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
// blocking mode (O_NONBLOCK cleared), or -1. Only a FIFO that the program's
// effective user owns and that is not writable by others (group-writable is
// fine) is opened: the path is checked with stat before the open, so nothing
// else is ever opened, and the descriptor again with fstat after it, which
// must be the same object. A refusal is told in *why when given.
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

void io_close_fd(int fd);

// Returns what write returned: 1 when the byte was written, -1 on failure.
int io_write_byte(int fd, uint8_t byte);

// Milliseconds of the monotonic clock (CLOCK_MONOTONIC), for timeouts.
long long io_now_ms();

// Blocking read of one byte: 0-255, or -1 on error or end of file.
int io_read_byte(int fd);

// Waits up to `timeout_ms` for one byte. Returns 1 with the byte stored, 0
// when none was (timeout, interrupted poll, end of file, hang-up, a
// descriptor in error or invalid), -1 when the read failed. At end of file,
// while the writer's end is closed, and on a descriptor in error or invalid,
// the call still waits out its timeout, so a caller that loops on it does
// not spin; a byte from a writer that opens the FIFO meanwhile is returned
// as soon as it arrives.
int io_read_byte_timeout(int fd, int timeout_ms, uint8_t *byte_out);

// A pipe read through a buffer: one wait and one read take whatever has
// arrived, up to IO_READER_SIZE bytes, so that a stream costs a wake-up per
// burst instead of per byte. Owned by the one thread that reads the pipe.
constexpr int IO_READER_SIZE = 16384;

struct io_reader {
    int fd;
    bool nonblocking; // a read can be tried without waiting
    bool flowing;     // the last fill brought bytes: the next one tries a read first
    uint8_t buf[IO_READER_SIZE];
};

// The reader takes over the reads of `fd` and makes it non-blocking (the
// descriptor's other uses, if any, must not mind).
void io_reader_init(io_reader *reader, int fd);

// io_read_byte_timeout for up to IO_READER_SIZE bytes, with the same waits:
// waits up to `timeout_ms` and reads what is there into reader->buf.
// Returns the count read (> 0), 0 when nothing came, -1 when the read
// failed. Right after a fill that brought bytes, a read is tried before the
// wait.
int io_reader_fill(io_reader *reader, int timeout_ms);

// restore == false: save the attributes of standard input and switch it to
// raw mode (output post-processing stays on). From then on, a termination by
// SIGTERM, SIGHUP, SIGINT, SIGQUIT or SIGABRT puts the saved attributes back
// before the signal takes its default effect.
// restore == true: put the saved attributes back.
// Nothing is reported when standard input is not a terminal.
void terminal_raw_mode(bool restore);

// The next key typed on standard input (getchar), or EOF when standard input
// has ended or cannot be read. A read interrupted by a signal is no failure
// and is tried again.
int terminal_read_key();

// Makes a write into a pipe without reader fail with EPIPE instead of
// killing the process. Both programs call it first thing.
void io_ignore_sigpipe();

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no pipe the program opens later becomes its standard input, output or
// error. A closed standard input then reads as end of input. Both programs
// call it first thing.
void io_open_standard_descriptors();
