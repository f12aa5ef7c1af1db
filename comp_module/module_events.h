#pragma once
// Event codes of the computational module. They never leave the process: the
// control application has codes of its own, some with the same names.

// Who pushed an event. The main loop dispatches on the source first: the
// same type means different things from different sources.
enum module_event_source {
    SRC_KEYBOARD = 0, // the keyboard thread
    SRC_PIPE = 1,     // the pipe receiver
    SRC_ALARM = 2,    // the alarm thread
};

// What happened. Only EV_PIPE_BATCH carries data: what one read of the
// input pipe brought, in `batch`, owned by the event.
enum module_event_type {
    EV_RESTART = 0,      // key "r": announce the module again
    EV_ABORT = 1,        // key "a": abort the computation
    EV_QUIT = 2,         // keyboard: the user quits; pipe: the receiver has ended
    EV_PIPE_BATCH = 3,   // valid messages, in the order they arrived, are in `batch`
    EV_ALARM = 4,        // a 100 ms tick
    EV_NONE = 5,         // a key that means nothing; never pushed
};
