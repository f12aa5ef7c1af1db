#pragma once
// The pipe receiver: reads whatever has arrived on the input pipe, cuts it
// into frames by their type byte, checks them and hands the good messages
// of each read to the main thread as one batch.
//
// Threads. The receiver owns its buffer and the batch it is filling. It
// hands a batch on as one event (src_pipe, ev_pipe_batch) and then belongs
// to the main thread until rx_batch_free. The receiver hands on its next
// batch only once the previous one is freed: at most one batch is with the
// main thread and one is being read, so a main thread that falls behind
// stops the reads and the pipe's own buffer holds the rest.

#include "message.h"

// A frame whose next byte does not come within this time is dropped.
constexpr int IO_READ_TIMEOUT_MS = 500;

// The start-up flush: at its start the receiver throws away what arrives,
// stale bytes of an earlier run. The flush ends after IO_FLUSH_QUIET_MS
// without a byte; once it has run that long it also ends at the first pause
// of IO_FLUSH_PAUSE_MS between bytes, and it never runs longer than
// IO_FLUSH_LIMIT_MS. Frames that arrive meanwhile are lost.
constexpr int IO_FLUSH_QUIET_MS = IO_READ_TIMEOUT_MS;
constexpr int IO_FLUSH_PAUSE_MS = 50;
constexpr int IO_FLUSH_LIMIT_MS = 2000;

// Messages received in one read, in the order they arrived. A batch also
// ends where the receiver prints a line, so that the line comes after the
// messages before it have been handed on.
struct rx_batch {
    int count;     // at least 1
    message *msgs; // `count` records, in the same allocation as the batch
};

// A batch holding copies of msgs[0 .. count), count >= 1. Stops the program
// when it cannot be allocated.
rx_batch *rx_batch_make(const message *msgs, int count);

// Frees a batch; for the one the receiver handed on last, lets it hand on
// its next. Called by whoever takes the batch's event and is done with it:
// the main thread after handling every message, or queue_cleanup.
void rx_batch_free(rx_batch *batch);

// Thread start routine; `arg` is the program's shared_data. Posts
// (src_pipe, ev_pipe_batch) per batch and one (src_pipe, ev_quit) as it
// ends, with the codes of the program profile. Returns null.
void *io_rx_thread(void *arg);
