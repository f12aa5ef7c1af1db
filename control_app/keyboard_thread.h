#pragma once
// The "Keyboard" worker: turns keys typed on the raw terminal into events.

// Thread start routine; `arg` is the program's shared_data. Reads standard
// input one byte at a time and pushes {SRC_KEYBOARD, type} for every key of
// the table. Ends after "q", a zero byte, end of file or a read error, or
// after a key once the quit flag is set; it then pushes one
// {SRC_KEYBOARD, EV_QUIT}, logs its exit and returns null.
void *keyboard_thread(void *arg);
