#pragma once
// Event codes of the control application. They never leave the process: the
// module has codes of its own.

// Who pushed an event.
enum app_event_source {
    SRC_PIPE = 0,     // the pipe receiver
    SRC_KEYBOARD = 1, // the keyboard thread
};

// What happened. Keyboard events carry nothing but their type; the pipe
// receiver's EV_PIPE_BATCH carries what one read brought, in `batch`, owned
// by the event.
enum app_event_type {
    EV_COMPUTE = 0,        // keys "1" to "5": start a computation on the module
    EV_RESET_CHUNK = 1,    // key "r"
    EV_ABORT = 2,          // key "a"
    EV_GET_VERSION = 3,    // key "g"
    // 4 is unused
    EV_QUIT = 5,           // the keyboard thread or the receiver has ended
    EV_PIPE_BATCH = 6,     // received messages, in the order they arrived, are in `batch`
    EV_SET_COMPUTE = 7,    // key "s": send the computation parameters
    EV_COMPUTE_LOCAL = 8,  // key "c": compute the whole picture here
    EV_CLEAR_BUFFER = 9,   // key "l"
    EV_REFRESH = 10,       // key "p"
    EV_NONE = 11,          // any other key; never pushed
};
