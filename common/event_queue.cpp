#include "event_queue.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "clock.h"

namespace {

// A ring of EVENT_QUEUE_CAPACITY slots; in == out means empty.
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

event_queue queue;

int next_slot(int i)
{
    return (i + 1) % EVENT_QUEUE_CAPACITY;
}

bool full()
{
    return next_slot(queue.in) == queue.out;
}

// Under queue.mtx: appends `ev`, waiting for room while the queue is full.
// `lock` holds queue.mtx.
void append(std::unique_lock<std::mutex> &lock, event &ev)
{
    while (full()) {
        ++queue.producers_waiting;
        queue.not_full.wait(lock);
        --queue.producers_waiting;
    }
    queue.events[queue.in] = std::move(ev);
    queue.in = next_slot(queue.in);
}

} // namespace

void queue_init()
{
    std::lock_guard<std::mutex> lock(queue.mtx);
    for (event &slot : queue.events) {
        slot = event{}; // what an earlier run in this process left is dropped
    }
    queue.in = 0;
    queue.out = 0;
}

void queue_push(event ev)
{
    std::unique_lock<std::mutex> lock(queue.mtx);
    append(lock, ev);
    if (queue.consumer_waits) {
        queue.not_empty.notify_one();
    }
}

namespace {

// Under queue.mtx, with the queue not empty: takes out up to `cap` events.
int take_all(event *out, int cap)
{
    int n = 0;
    while (n < cap && queue.in != queue.out) {
        out[n++] = std::move(queue.events[queue.out]);
        queue.out = next_slot(queue.out);
    }
    if (queue.producers_waiting > 0) {
        queue.not_full.notify_all();
    }
    return n;
}

} // namespace

int queue_pop_all(event *out, int cap)
{
    std::unique_lock<std::mutex> lock(queue.mtx);
    while (queue.in == queue.out) {
        queue.consumer_waits = true;
        queue.not_empty.wait(lock);
        queue.consumer_waits = false;
    }
    return take_all(out, cap);
}

int queue_pop_all_until(event *out, int cap, long long due_ms)
{
    if (due_ms == LLONG_MAX) {
        return queue_pop_all(out, cap);
    }
    std::unique_lock<std::mutex> lock(queue.mtx);
    while (queue.in == queue.out) {
        const long long left = due_ms - monotonic_ms();
        if (left <= 0) {
            return 0;
        }
        queue.consumer_waits = true;
        queue.not_empty.wait_for(lock, std::chrono::milliseconds(left));
        queue.consumer_waits = false;
    }
    return take_all(out, cap);
}

event queue_pop()
{
    event ev{};
    queue_pop_all(&ev, 1);
    return ev;
}

void queue_cleanup()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(queue.mtx);
            if (queue.in == queue.out) {
                return;
            }
        }
        queue_pop(); // dropped, with what it owns
    }
}
