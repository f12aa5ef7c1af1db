#pragma once
// comp_module's main loop: the answer to every event its workers push, from
// the keys, the control application's messages and the alarm tick that
// computes a pending chunk. Main thread only.

#include "compute_state.h"
#include "event.h"
#include "message.h"
#include "shared_data.h"

// Handles one event and returns false when the loop is to end: on the
// receiver's EV_QUIT, and on the keyboard's EV_QUIT when `receiver_running`
// is false (without a receiver its EV_QUIT never comes).
//
// A key or a received message fills `reply`, which the loop keeps from one
// event to the next, and sends it when it holds something; a key's reply
// goes out after "DEBUG: send messge". For a key only the reply's type is
// preset, so its payload keeps what it held; for a message it starts
// cleared. The messages of a batch are handled one by one, each as a
// message of its own, with the receiver's lines printed in their place. An
// alarm tick computes the pending chunk, if any, and sends its frames
// itself. The keyboard's EV_QUIT sets the quit flag. A failed send is
// logged with "ERROR: send_message() does not send all bytes of the
// message!" (at most ten such lines a second; the count line of the rest
// comes with the first event handled once the second is over) and the
// state change stands.
bool module_handle_event(compute_state *state, const event &ev, message *reply, shared_data *data,
                         bool receiver_running);

// Takes the events from the queue and handles them until
// module_handle_event says to stop.
void module_event_loop(shared_data *data, bool receiver_running);
