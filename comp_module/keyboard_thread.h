#pragma once
// The "Keyboard" worker: turns the module's keys into events.

// Thread start routine; `arg` is the program's shared_data. Reads standard
// input one key at a time and pushes {SRC_KEYBOARD, EV_RESTART} for "r" and
// {SRC_KEYBOARD, EV_ABORT} for "a"; every other key is ignored. Ends after
// "q", a zero byte or the end of standard input, or after a key once the
// quit flag is set; it then logs its exit, pushes one {SRC_KEYBOARD,
// EV_QUIT} and returns null.
void *keyboard_thread(void *arg);
