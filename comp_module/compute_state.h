#pragma once
// The module's work on the main thread: its record of the computation, the
// answers to the control application's requests, and the chunk computed on
// an alarm tick. Only the main thread calls these, and only it sends.

#include <cstdint>

#include "message.h"
#include "shared_data.h"

// The version the module reports in every MSG_VERSION (05 01 00 01 F8 on the
// wire). It belongs to the protocol: it stays as it is when the release
// version that --version prints changes.
constexpr msg_version module_version{1, 0, 1};

// The module's record of the computation. All zero at start-up: a chunk
// requested before any MSG_SET_COMPUTE is computed with n = 0, so every
// count is 0.
struct compute_state {
    msg_set_compute params;  // the last MSG_SET_COMPUTE
    msg_compute chunk;       // the last accepted MSG_COMPUTE
    msg_compute_data cursor; // next pixel (i_re, i_im) and the last count; its cid is not kept
    bool computing;          // a chunk is accepted and neither finished nor aborted
    uint8_t spinner_index;   // the spinner's next character, one turn per computed chunk
};

// The announcement: MSG_STARTUP with the module's nine-character text,
// every other byte zero. Sent at start-up and again for key "r".
message startup_message();

// Acts on one message from the control application and fills `reply`
// (cleared, type REPLY_NONE) with the answer, if its type has one: MSG_OK
// for MSG_ABORT (printing "Abort received" when it drops a pending chunk),
// MSG_SET_COMPUTE and MSG_COMPUTE (accepted only with both sizes above 0),
// MSG_VERSION for MSG_GET_VERSION. Sends and frees nothing.
void handle_message(compute_state *state, const message *msg, message *reply);

// Computes the pending chunk: turns the spinner, sends one MSG_COMPUTE_DATA
// per pixel in row order, a row per write of whole frames (split where a
// row would pass PIPE_BUF, so that every write is atomic), then MSG_DONE;
// clears `computing`. A failed write is logged once for its frames and the
// chunk goes on; a chunk whose reader has gone (EPIPE) is abandoned after
// that one line, without MSG_DONE.
void compute_chunk(compute_state *state, shared_data *data);
