#pragma once
// The "Keyboard" worker of both programs: turns the keys typed on the
// terminal into events, with the key table the program gives it.

#include "shared_data.h"

// How a program reads its keys: the event of each key, and the codes of the
// events the thread posts.
struct key_table {
    int source;              // source of every event the thread posts
    int ev_quit;             // type of the one event it posts as it ends
    int ev_none;             // what event_of gives a key that means nothing; never pushed
    int (*event_of)(int key); // the event type of a key byte
};

struct keyboard_args {
    shared_data *data; // its `quit` is read after every key
    key_table keys;
};

// The next key typed on standard input (getchar), or EOF when standard input
// has ended or cannot be read. A read interrupted by a signal is no failure
// and is tried again.
int keyboard_read_key();

// Thread start routine; `arg` is a keyboard_args that outlives the thread.
// Reads standard input one key at a time and pushes {source, event_of(key)}
// for every key of the table (a key that means nothing gives ev_none and is
// not pushed). Ends after "q", a zero byte or the end of standard input, or
// after a key once the quit flag is set (a terminal that is gone leaves no
// other way to quit, and reading on at end of input would only spin); it
// then logs its exit, pushes one {source, ev_quit} and returns null.
void *keyboard_thread(void *arg);
