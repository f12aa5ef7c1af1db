#pragma once
// What the shared code needs to know about the program it runs in: the event
// codes of the pipe receiver and the keyboard, its key table, the source
// file its assertions name and whether a send waits for room in the pipe.
// Each program sets its profile once in main, before it starts any thread.

struct program_profile {
    const char *source_file; // named by assertions raised on the program's behalf
    int src_pipe;            // event source of the pipe receiver
    int ev_pipe_batch;       // event type: received messages are in `batch`
    int ev_quit;             // event type the receiver and the keyboard post as they end
    int src_keyboard;        // event source of the keyboard thread
    int (*key_event)(int key); // the event type of a key typed on the terminal
    int ev_none;             // what key_event gives a key that means nothing; never pushed
    // true: a send into a full pipe waits until the reader has made room
    // (back-pressure); false: it fails at once and the frame is dropped.
    bool sends_wait_for_room;
};

void program_profile_set(const program_profile *profile);

// The profile set last; stops the program if none was set.
const program_profile &program_profile_get();
