#pragma once
// The module's keys, as the shared keyboard thread (keyboard.h) reads them.

#include "keyboard.h"

// The event type of a key: "r" EV_RESTART, "a" EV_ABORT, anything else
// EV_NONE ("q", a zero byte and the end of input end the keyboard thread).
int module_key_event(int key);

// The keyboard thread's table: module_key_event, with the module's codes.
extern const key_table MODULE_KEYS;
