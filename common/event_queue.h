#pragma once
// Bounded blocking FIFO of events between the workers and the main thread.
// Any number of producers push; only the main thread pops (it never pushes:
// a push from the only consumer into a full queue would wait forever).
// One instance per program, in static storage.

struct rx_batch;

struct event {
    int source;      // the program's event source
    int type;        // the program's event type
    rx_batch *batch; // received messages, owned by the event, in the receiver's batch events only
};

constexpr int EVENT_QUEUE_CAPACITY = 16; // one slot stays empty: 15 usable

// Empties the queue; called once before any worker starts.
void queue_init();

// Appends a copy of `ev`; waits while the queue is full.
void queue_push(event ev);

// Takes out the oldest event; waits while the queue is empty.
event queue_pop();

// Takes out every queued event, oldest first, at most `cap`, into `out`;
// waits while the queue is empty. Returns how many it took (at least 1).
int queue_pop_all(event *out, int cap);

// queue_pop_all, but waits at most `timeout_ms` for the first event:
// returns 0 when none came in that time.
int queue_pop_all_for(event *out, int cap, int timeout_ms);

// Takes out every queued event, freeing the batch of each batch event of
// the running program (program_profile_get().ev_pipe_batch).
void queue_cleanup();
