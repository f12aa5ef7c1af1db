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

// Thread start routine; `arg` is the program's shared_data. Posts
// (src_pipe, ev_pipe_message) per message and one (src_pipe, ev_quit) as it
// ends, with the codes of the program profile. Returns null.
void *io_rx_thread(void *arg);
