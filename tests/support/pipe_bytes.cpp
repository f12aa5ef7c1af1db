#include "pipe_bytes.h"

#include <unistd.h>

#include "pipe_reader.h"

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
    return io_read_within(fd, -1, timeout_ms, byte_out, 1);
}
