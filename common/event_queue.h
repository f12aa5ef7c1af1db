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
    // Wake-ups cost a system call each, so they are made only for a thread
    // that waits: the consumer for an event, producers for room.
    std::condition_variable not_empty;
    std::condition_variable not_full;
    bool consumer_waits;   // the consumer waits on not_empty
    int producers_waiting; // producers waiting on not_full
};

// Empties the queue; called once before any worker starts.
void queue_init();

// Appends a copy of `ev`; waits while the queue is full.
void queue_push(event ev);

// Appends copies of `evs[0..count)` in order, as `count` calls of queue_push
// would, but under one lock and with at most one wake-up of the consumer for
// the lot (more only when the queue fills on the way and the push waits).
void queue_push_all(const event *evs, int count);

// queue_push_all without waking the consumer: the events wait until the next
// queue_push_all, or until the queue fills. For a producer that appends a
// run of events and wakes the consumer once at its end: before it waits for
// anything itself, it must call queue_push_all (with count 0 if need be).
void queue_push_all_quietly(const event *evs, int count);

// Takes out the oldest event; waits while the queue is empty.
event queue_pop();

// Takes out every queued event, oldest first, at most `cap`, into `out`;
// waits while the queue is empty. Returns how many it took (at least 1).
int queue_pop_all(event *out, int cap);

// queue_pop_all, but waits at most `timeout_ms` for the first event:
// returns 0 when none came in that time.
int queue_pop_all_for(event *out, int cap, int timeout_ms);

// The number of events that can be pushed now without waiting.
int queue_room();

// Takes out every queued event, freeing the message of each message event of
// the running program (program_profile_get().ev_pipe_message).
void queue_cleanup();
