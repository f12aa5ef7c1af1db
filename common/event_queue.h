#pragma once
// Bounded blocking FIFO of events between the workers and the main thread.
// Any number of producers push; only the main thread pops (it never pushes:
// a push from the only consumer into a full queue would wait forever).
// One instance per program, in static storage.

#include <condition_variable>
#include <mutex>

#include "message.h"

struct event {
    int source;   // the program's event source
    int type;     // the program's event type
    message *msg; // a received message, owned by the event, in EV_PIPE_MESSAGE events only
};

constexpr int EVENT_QUEUE_CAPACITY = 16; // one slot stays empty: 15 usable

struct event_queue {
    event events[EVENT_QUEUE_CAPACITY];
    int in;  // slot the next push writes
    int out; // slot the next pop reads; in == out means empty
    std::mutex mtx;
    std::condition_variable cond; // shared by producers waiting for room and the consumer
};

// Empties the queue; called once before any worker starts.
void queue_init();

// Appends a copy of `ev`; waits while the queue is full.
void queue_push(event ev);

// Takes out the oldest event; waits while the queue is empty.
event queue_pop();

// Takes out every queued event, freeing the message of each message event of
// the running program (program_profile_get().ev_pipe_message).
void queue_cleanup();
