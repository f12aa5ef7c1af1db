#pragma once
// Single bytes in and out of a descriptor, for the tests that look at a pipe
// byte by byte.

#include <cstdint>

// Returns what write returned: 1 when the byte was written, -1 on failure.
int io_write_byte(int fd, uint8_t byte);

// Blocking read of one byte: 0-255, or -1 on error or end of file.
int io_read_byte(int fd);

// io_read_within for one byte (pipe_reader.h), with the same waits: returns
// 1 with the byte stored, 0 when none was, -1 when the read failed.
int io_read_byte_timeout(int fd, int timeout_ms, uint8_t *byte_out);
