#pragma once
// What the two faulty peers share: their command line, their pipes opened
// as the programs open theirs, frames written whole, the bytes read cut into frames by the
// shared cutter, and the start-up flush. Each peer is one thread that
// polls its terminal and its pipe: small enough to read at a glance, and
// a real peer on the wire all the same.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "frame_cutter.h"
#include "frame_peer.h"
#include "message.h"

namespace fixture {

struct pipes {
    int in = -1;  // read
    int out = -1; // written
    frame_cutter cut;
    uint8_t buf[4096];
};

// Opens the read side without waiting, then the write side, which waits
// for a reader. Returns false (with the programs' line) when one fails.
inline bool open_pipes(pipes *p, const char *read_path, const char *write_path)
{
    p->in = open(read_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    p->out = p->in >= 0 ? open(write_path, O_WRONLY | O_CLOEXEC) : -1;
    if (p->in < 0 || p->out < 0) {
        fprintf(stderr, "ERROR: Cannot open named pipe %s\n", p->in < 0 ? read_path : write_path);
        return false;
    }
    cutter_init(&p->cut);
    return true;
}

// The command line of both peers, PROGRAM [--fault NAME] READ_PIPE
// WRITE_PIPE: sets *fault ("" without one) and opens the pipes into *p.
// Returns 0 when both are open, else the status to exit with: 2 after the
// usage line naming `program`, 100 when a pipe cannot be opened.
inline int start(int argc, char *argv[], const char *program, std::string *fault, pipes *p)
{
    int at = 1;
    if (argc > 2 && std::strcmp(argv[1], "--fault") == 0) {
        *fault = argv[2];
        at = 3;
    }
    if (argc - at < 2) {
        fprintf(stderr, "usage: %s [--fault NAME] READ_PIPE WRITE_PIPE\n", program);
        return 2;
    }
    return open_pipes(p, argv[at], argv[at + 1]) ? 0 : 100;
}

// Writes the frame of `m` with one write.
inline void send(pipes *p, const message &m)
{
    const std::string frame = encode_frame(m);
    if (write(p->out, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
        fprintf(stderr, "ERROR: send_message() does not send all bytes of the message!\n");
    }
}

// Reads what has arrived and returns the whole frames in it, logging the
// refused ones as the programs do. A started frame whose next byte does not
// come within half a second is dropped with the warning.
inline std::vector<message> take_frames(pipes *p)
{
    std::vector<message> out;
    const ssize_t n = read(p->in, p->buf, sizeof(p->buf));
    const long long now = monotonic_us();
    cut_item item;
    if (cutter_expire(&p->cut, now, &item)) {
        fprintf(stderr, "WARN: the packet has not been received discard what has been read\n");
    }
    if (n <= 0) {
        return out;
    }
    cutter_feed(&p->cut, p->buf, static_cast<size_t>(n), now);
    while (cutter_next(&p->cut, &item)) {
        if (item.kind == cut_kind::frame) {
            out.push_back(item.msg);
        } else if (item.kind == cut_kind::refused) {
            fprintf(stderr, "ERROR: Cannot parse message type %d\n", item.bytes[0]);
        } else if (item.kind == cut_kind::unknown) {
            fprintf(stderr, "ERROR: Unknown message type has been received 0x%x\n - '?'", item.bytes[0]);
        } else {
            fprintf(stderr, "WARN: the packet has not been received discard what has been read\n");
        }
    }
    return out;
}

// Throws away what arrives until half a second has passed without a byte,
// two seconds at most.
inline void flush(pipes *p)
{
    const long long start = monotonic_ms();
    long long last = start;
    while (monotonic_ms() - last < 500 && monotonic_ms() - start < 2000) {
        struct pollfd pfd = {p->in, POLLIN, 0};
        poll(&pfd, 1, 50);
        if (read(p->in, p->buf, sizeof(p->buf)) > 0) {
            last = monotonic_ms();
        }
    }
}

// The key typed on the terminal, or -1 when none is waiting.
inline int key_waiting()
{
    struct pollfd pfd = {0, POLLIN, 0};
    unsigned char c;
    if (poll(&pfd, 1, 0) > 0 && read(0, &c, 1) == 1) {
        return c;
    }
    return -1;
}

// Waits up to `ms` for the terminal or the pipe.
inline void wait_input(const pipes *p, int ms)
{
    struct pollfd pfd[2] = {{0, POLLIN, 0}, {p->in, POLLIN, 0}};
    if (poll(pfd, 2, ms) > 0 && (pfd[1].revents & POLLHUP) != 0 && (pfd[1].revents & POLLIN) == 0) {
        usleep(static_cast<useconds_t>(ms) * 1000); // a pipe without a writer: no busy loop
    }
}

inline void join_lines(const std::vector<const char *> &names)
{
    for (const char *name : names) {
        fprintf(stderr, "INFO: Call join to the thread %s\n", name);
        fprintf(stderr, "INFO: Joining the thread %s has been OK\n", name);
    }
}

} // namespace fixture
