#pragma once
// Bounded blocking FIFO of events between the workers and the main thread.
// Any number of producers push; only the main thread pops (it never pushes:
// a push from the only consumer into a full queue would wait forever).
// One instance per program, in static storage. The queue moves events in
// and out whole, with what they own, and knows nothing of what they mean.

#include "event.h"

constexpr int EVENT_QUEUE_CAPACITY = 16; // one slot stays empty: 15 usable

// Empties the queue; called once before any worker starts.
void queue_init();

// Appends `ev`; waits while the queue is full.
void queue_push(event ev);

// Takes out the oldest event; waits while the queue is empty.
event queue_pop();

// Takes out every queued event, oldest first, at most `cap`, into `out`;
// waits while the queue is empty. Returns how many it took (at least 1).
// Both programs' main loops take their events this way: one lock for all
// that has piled up, handled one by one in order.
int queue_pop_all(event *out, int cap);

// queue_pop_all, but waits for the first event only until `due_ms` on the
// monotonic clock (monotonic_ms): returns 0 when none came by then.
// LLONG_MAX: no time limit, as queue_pop_all.
int queue_pop_all_until(event *out, int cap, long long due_ms);

// Takes out every queued event and drops it, with what it owns.
void queue_cleanup();
