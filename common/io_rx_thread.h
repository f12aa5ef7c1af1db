#pragma once
// The pipe receiver: reads the input pipe byte by byte, cuts frames by their
// type byte, checks them and posts every good message as an event.

constexpr int IO_READ_TIMEOUT_MS = 500;

// Thread start routine; `arg` is the program's shared_data. Posts
// (src_pipe, ev_pipe_message) per message and one (src_pipe, ev_quit) as it
// ends, with the codes of the program profile. Returns null.
void *io_rx_thread(void *arg);
