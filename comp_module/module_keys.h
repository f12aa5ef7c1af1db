#pragma once
// The module's keys, as the shared keyboard thread (keyboard.h) reads them.

// The event type of a key: "r" EV_RESTART, "a" EV_ABORT, anything else
// EV_NONE ("q", a zero byte and the end of input end the keyboard thread).
int module_key_event(int key);
