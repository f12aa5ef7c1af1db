#pragma once
// What floor_app and floor_module (the benchmark's floor) share: opening
// their two pipes from the command line, reading frames, and writing one.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame_cutter.h"
#include "message.h"

struct floor_pipes {
    int in = -1;  // the pipe read, non-blocking
    int out = -1; // the pipe written
};

// `name READ_PIPE WRITE_PIPE`: opens both (the write side waits for a
// reader). Returns the exit status to end with when it cannot, else 0.
inline int floor_open(int argc, char **argv, const char *name, floor_pipes *p)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s READ_PIPE WRITE_PIPE\n", name);
        return 2;
    }
    p->in = open(argv[1], O_RDONLY | O_NONBLOCK);
    p->out = open(argv[2], O_WRONLY);
    if (p->in < 0 || p->out < 0) {
        fprintf(stderr, "%s: cannot open its pipes\n", name);
        return 100;
    }
    return 0;
}

// A record with every byte zero but its type.
inline message floor_message(uint8_t type)
{
    message m;
    std::memset(&m, 0, sizeof(m));
    m.type = type;
    return m;
}

// Writes the frame of `m` with one write.
inline void floor_send(int fd, const message &m)
{
    uint8_t buf[sizeof(message)];
    int len = 0;
    message_encode(&m, buf, sizeof(buf), &len);
    if (write(fd, buf, static_cast<size_t>(len)) != len) {
        perror("floor: write");
    }
}

// After a poll of the read pipe that gave `revents`: reads what the pipe
// holds (one read of at most buf's size) and calls `on_frame(msg)` for
// each whole frame cut from it. A pipe without a writer yet is tried again
// 1 ms later.
template <typename F>
inline void floor_read_frames(int fd, short revents, std::vector<uint8_t> &buf, frame_cutter *cut, F on_frame)
{
    if ((revents & POLLIN) == 0) {
        if (revents != 0) {
            usleep(1000); // no writer yet
        }
        return;
    }
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) {
        return;
    }
    cutter_feed(cut, buf.data(), static_cast<size_t>(n), 0);
    for (cut_item item; cutter_next(cut, &item);) {
        if (item.kind == cut_kind::frame) {
            on_frame(item.msg);
        }
    }
}
