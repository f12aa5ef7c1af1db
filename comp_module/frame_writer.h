#pragma once
// Frames gathered into writes: whole frames only, at most `limit` bytes a
// write. With a limit of PIPE_BUF or less every write to a pipe is atomic,
// so it never interleaves with another, and the reader wakes once per
// write instead of once per frame.

#include <limits.h>

#include <cstddef>
#include <cstdint>

#include "message.h"
#include "shared_data.h"

struct frame_writer {
    shared_data *data; // its fd_out is written
    size_t limit;      // the most bytes of one write, at most PIPE_BUF; no frame added is longer
    size_t used;       // bytes gathered and not yet written, never more than `limit`
    // Gathered frames, and room behind them for the encoder, which wants a
    // whole record's room to write a frame into.
    uint8_t buf[PIPE_BUF + sizeof(message)];
};

// Nothing gathered; writes of at most `limit` bytes (1 to PIPE_BUF).
void frame_writer_init(frame_writer *w, shared_data *data, size_t limit);

// Adds the frame of `msg`, which must not be longer than the limit, first
// writing what was gathered when the frame
// would take it past the limit. Returns false when that write failed
// (send_frames' errno); the frame is gathered all the same.
bool frame_writer_add(frame_writer *w, const message &msg);

// Writes what was gathered, if anything, with one write. Returns false when
// the write failed (send_frames' errno); what was gathered is dropped
// either way.
bool frame_writer_flush(frame_writer *w);
