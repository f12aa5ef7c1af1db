#pragma once
// The module's work on the main thread: its record of the computation and
// the answer to every event the workers push, from the keys, the control
// application's requests and the alarm tick that computes a pending chunk.
// Only the main thread calls these, and only it sends.

#include <limits.h>

#include <cstddef>
#include <cstdint>

#include "event_queue.h"
#include "message.h"
#include "shared_data.h"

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

// The most bytes the module writes at once: a write of up to PIPE_BUF bytes
// to a pipe is atomic.
constexpr size_t CHUNK_WRITE_MAX = PIPE_BUF;

// Computes the pending chunk: one MSG_COMPUTE_DATA per pixel in row order,
// written a row at a time in writes of whole frames of at most `write_max`
// bytes (CHUNK_WRITE_MAX on an alarm tick), then MSG_DONE; clears
// `computing`. A chunk whose reader has gone is abandoned without MSG_DONE.
void compute_chunk(compute_state *state, shared_data *data, size_t write_max);

// The announcement: MSG_STARTUP with the module's nine-character text,
// every other byte zero. Sent at start-up and again for key "r".
message startup_message();

// Handles one event popped from the queue and returns false when the loop is
// to end: on the receiver's EV_QUIT, and on the keyboard's EV_QUIT when
// `receiver_running` is false (without a receiver its EV_QUIT never comes).
//
// A key or a received message fills `reply`, which the loop keeps from one
// event to the next, and sends it when it holds something; a key's reply
// goes out after "DEBUG: send messge". For a key only the reply's type is
// preset, so its payload keeps what it held; for a message it starts
// cleared. The messages of a batch are handled one by one, each as a
// message of its own, and the batch is freed here; `batch` may be null. An
// alarm tick computes the pending chunk, if any, and sends its
// frames itself. The keyboard's EV_QUIT sets the quit flag. A failed send is
// logged with "ERROR: send_message() does not send all bytes of the
// message!" (at most ten such lines a second; the count line of the rest
// comes with the first event handled once the second is over) and the
// state change stands.
bool handle_event(compute_state *state, const event &ev, message *reply, shared_data *data,
                  bool receiver_running);
