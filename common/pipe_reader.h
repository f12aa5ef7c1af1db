#pragma once
// Reading a pipe through a buffer: one wait and one read take whatever has
// arrived, so that a stream costs a wake-up per burst instead of per byte.
// A reader is owned by the one thread that reads the pipe.

#include <cstddef>
#include <cstdint>

constexpr int IO_READER_SIZE = 16384;

// One wait of up to `timeout_ms` for input on `fd`, then one read of what is
// there, at most `cap` bytes. Returns the count (> 0), 0 when nothing came,
// -1 when the read failed, with the waits io_reader_fill describes. The
// wait also ends, with 0, once `wake_fd` is readable (-1: none).
int io_read_within(int fd, int wake_fd, int timeout_ms, uint8_t *buf, size_t cap);

// The reader's own state; callers only read `buf` after a fill.
struct io_reader {
    int fd;
    int wake_fd;      // a wait ends once it is readable; -1: none
    bool nonblocking; // a read can be tried without waiting
    bool flowing;     // the last fill brought bytes: the next one tries a read first
    uint8_t buf[IO_READER_SIZE];
};

// The reader takes over the reads of `fd` and makes it non-blocking (the
// descriptor's other uses, if any, must not mind). Its waits end early once
// `wake_fd` is readable (-1: none).
void io_reader_init(io_reader *reader, int fd, int wake_fd);

// Waits up to `timeout_ms` for input and reads what is there, up to
// IO_READER_SIZE bytes, into reader->buf. Returns the count read (> 0), 0
// when nothing came (timeout, interrupted wait, end of file, hang-up, a
// descriptor in error or invalid), -1 when the read failed. When nothing
// can come (end of file, the writer's end closed, a descriptor in error),
// the call still waits out its timeout, so that a caller that loops on it
// does not spin; the wait ends `timeout_ms` after it began, a hang-up in the
// middle of it or not, and bytes of a writer that opens the FIFO meanwhile
// are returned as soon as they arrive. Right after a fill that brought
// bytes, a read is tried before the wait.
int io_reader_fill(io_reader *reader, int timeout_ms);
