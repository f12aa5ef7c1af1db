#pragma once
// The pipe receiver: reads the input pipe through a buffer, cuts frames by
// their type byte, checks them and posts every good message as an event.

// A frame whose next byte does not come within this time is dropped.
constexpr int IO_READ_TIMEOUT_MS = 500;

// After a wait that brought bytes, the receiver pauses this long before it
// waits again: a peer that streams writes a frame at a time, and the pause
// lets a run of them gather in the pipe, to be taken with one wake-up
// instead of one each. The pause is part of the next wait, which thus still
// ends IO_READ_TIMEOUT_MS after the last byte.
constexpr int IO_STREAM_PAUSE_MS = 1;

// The start-up flush: at its start the receiver throws away what arrives,
// stale bytes of an earlier run. The flush ends after IO_FLUSH_QUIET_MS
// without a byte; once it has run that long it also ends at the first pause
// of IO_FLUSH_PAUSE_MS between bytes, and it never runs longer than
// IO_FLUSH_LIMIT_MS. Frames that arrive meanwhile are lost.
constexpr int IO_FLUSH_QUIET_MS = IO_READ_TIMEOUT_MS;
constexpr int IO_FLUSH_PAUSE_MS = 50;
constexpr int IO_FLUSH_LIMIT_MS = 2000;

// Whether the receiver of this process has ended its start-up flush: what
// arrives from then on is delivered. False before the receiver has started.
bool io_rx_flush_over();

// Thread start routine; `arg` is the program's shared_data. Posts
// (src_pipe, ev_pipe_message) per message and one (src_pipe, ev_quit) as it
// ends, with the codes of the program profile. Returns null.
void *io_rx_thread(void *arg);
