#pragma once
// The application's keys, as the shared keyboard thread (keyboard.h) reads
// them.

#include "keyboard.h"

// The event type of a key byte: "1" to "5" EV_COMPUTE, "r" EV_RESET_CHUNK,
// "a" EV_ABORT, "g" EV_GET_VERSION, "s" EV_SET_COMPUTE, "c" EV_COMPUTE_LOCAL,
// "l" EV_CLEAR_BUFFER, "p" EV_REFRESH; EV_NONE for any other key ("q", a zero
// byte and the end of input end the keyboard thread instead).
int app_key_event(int key);

// The keyboard thread's table: app_key_event, with the application's codes.
extern const key_table APP_KEYS;
