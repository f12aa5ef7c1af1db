#pragma once
// The pipe receiver: reads whatever has arrived on the input pipe, cuts it
// into frames (frame_cutter.h) and hands what one read brought to the main
// thread as one batch event: the good messages in order, and among them the
// lines the receiver has to say about bad bytes, which the main thread
// prints in their place. A batch of pixel data alone gathers the reads that
// follow within a moment, up to the chunk's end: one hand-off per chunk,
// not per row.
//
// Threads. The receiver owns its reader, its cutter and the batch it is
// filling; a batch it has pushed belongs to its event (event.h). The event
// queue is the only hand-off: while it is full the receiver waits in
// queue_push and reads nothing, the pipe's own buffer holds the rest and
// the writer waits. So at most the queue's batches, those the main thread
// has taken out, and the one being filled exist at once, each of one read,
// or of pixel data alone: fewer than 8192 pixels and one read more.

#include <cstddef>

#include "event.h"
#include "shared_data.h"

// A frame whose next byte does not come within this time is dropped
// (FRAME_CUT_OFF_US); the receiver also looks at `quit` at least this often.
constexpr int IO_READ_TIMEOUT_MS = 500;

// The start-up flush: at its start the receiver throws away what arrives,
// stale bytes of an earlier run. The flush ends after IO_FLUSH_QUIET_MS
// without a byte; once it has run that long it also ends at the first pause
// of IO_FLUSH_PAUSE_MS between bytes, and it never runs longer than
// IO_FLUSH_LIMIT_MS. Frames that arrive meanwhile are lost.
constexpr int IO_FLUSH_QUIET_MS = IO_READ_TIMEOUT_MS;
constexpr int IO_FLUSH_PAUSE_MS = 50;
constexpr int IO_FLUSH_LIMIT_MS = 2000;

// What the receiver is given: the program's shared record (its `fd_in` is
// read) and how the program numbers the receiver's events.
struct rx_args {
    shared_data *data;
    int source;              // source of every event it posts
    int ev_batch;            // type of an event that carries a batch
    int ev_quit;             // type of the one event it posts as it ends
    const char *source_file; // named by its assertions (a batch that cannot be allocated)
};

// Thread start routine; `arg` is an rx_args that outlives the thread.
// Posts (source, ev_batch) per read that brought something to say (reads of
// pixel data alone may share one batch, see io_rx_thread.cpp), and one
// (source, ev_quit) as it ends, once it has seen `quit`, right after a last
// batch whose last line is its exit line, "INFO: Exit io_rx_thread <id>":
// the main thread prints it after every line of what was read. Returns null.
void *io_rx_thread(void *arg);

// Prints the receiver's lines of `batch` that come before its message `i`
// (i == msgs.size(): all that are left), from line *next on, and moves
// *next past them. The main thread calls it before each message it handles
// and once after the last, so that the lines keep their place.
void rx_print_lines_before(const rx_batch &batch, size_t i, size_t *next);

// rx_print_lines_before for a batch without messages to handle: all its lines.
void rx_print_lines(const rx_batch &batch);
