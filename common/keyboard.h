#pragma once
// The "Keyboard" worker of both programs: turns the keys typed on the
// terminal into events, with the program's own key table (its profile,
// program.h).

// Thread start routine; `arg` is the program's shared_data. Reads standard
// input one key at a time and pushes {src_keyboard, key_event(key)} for every
// key of the table (a key that means nothing gives ev_none and is not
// pushed). Ends after "q", a zero byte or the end of standard input, or after
// a key once the quit flag is set (a terminal that is gone leaves no other
// way to quit, and reading on at end of input would only spin); it then logs
// its exit, pushes one {src_keyboard, ev_quit} and returns null.
void *keyboard_thread(void *arg);
