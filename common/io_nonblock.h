#pragma once
// Named-pipe I/O and the raw terminal. The pipe functions keep no state and
// may be called from any thread; they report failure by their result and
// never print. The terminal functions belong to the main thread.

#include <cstdint>

// Opens `path` with `flags` | O_NOCTTY | O_SYNC and returns the descriptor in
// blocking mode (O_NONBLOCK cleared), or -1 when the open fails or the path is
// neither a FIFO nor a character device (what was opened is closed again).
int io_open(const char *path, int flags);

// Read side: O_RDONLY | O_NONBLOCK, so the open never waits for a writer.
int io_open_reader(const char *path);

// Write side: O_WRONLY; the open of a FIFO waits until it has a reader.
int io_open_writer(const char *path);

void io_close_fd(int fd);

// Returns what write returned: 1 when the byte was written, -1 on failure.
int io_write_byte(int fd, uint8_t byte);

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
