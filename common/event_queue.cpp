#include "event_queue.h"

#include <chrono>

#include "program.h"

namespace {

event_queue queue;

int next_slot(int i)
{
    return (i + 1) % EVENT_QUEUE_CAPACITY;
}

bool full()
{
    return next_slot(queue.in) == queue.out;
}

int room()
{
    return (queue.out - queue.in - 1 + EVENT_QUEUE_CAPACITY) % EVENT_QUEUE_CAPACITY;
}

// Under queue.mtx: appends `ev`, waiting for room while the queue is full.
// `lock` holds queue.mtx.
void append(std::unique_lock<std::mutex> &lock, const event &ev)
{
    while (full()) {
        // The consumer may be waiting for the events appended so far.
        if (queue.consumer_waits) {
            queue.not_empty.notify_one();
        }
        ++queue.producers_waiting;
        queue.not_full.wait(lock);
        --queue.producers_waiting;
    }
    queue.events[queue.in] = ev;
    queue.in = next_slot(queue.in);
}

} // namespace

void queue_init()
{
    std::lock_guard<std::mutex> lock(queue.mtx);
    queue.in = 0;
    queue.out = 0;
}

void queue_push(event ev)
{
    queue_push_all(&ev, 1);
}

void queue_push_all(const event *evs, int count)
{
    std::unique_lock<std::mutex> lock(queue.mtx);
    for (int i = 0; i < count; ++i) {
        append(lock, evs[i]);
    }
    if (queue.consumer_waits && queue.in != queue.out) {
        queue.not_empty.notify_one();
    }
}

void queue_push_all_quietly(const event *evs, int count)
{
    std::unique_lock<std::mutex> lock(queue.mtx);
    for (int i = 0; i < count; ++i) {
        append(lock, evs[i]);
    }
}

namespace {

// Under queue.mtx, with the queue not empty: takes out up to `cap` events.
int take_all(event *out, int cap)
{
    int n = 0;
    while (n < cap && queue.in != queue.out) {
        out[n++] = queue.events[queue.out];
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

int queue_pop_all_for(event *out, int cap, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(queue.mtx);
    while (queue.in == queue.out) {
        queue.consumer_waits = true;
        const bool timed_out = queue.not_empty.wait_until(lock, deadline) == std::cv_status::timeout;
        queue.consumer_waits = false;
        if (timed_out && queue.in == queue.out) {
            return 0;
        }
    }
    return take_all(out, cap);
}

event queue_pop()
{
    event ev{};
    queue_pop_all(&ev, 1);
    return ev;
}

int queue_room()
{
    std::lock_guard<std::mutex> lock(queue.mtx);
    return room();
}

void queue_cleanup()
{
    const int ev_pipe_message = program_profile_get().ev_pipe_message;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(queue.mtx);
            if (queue.in == queue.out) {
                return;
            }
        }
        const event ev = queue_pop();
        if (ev.type == ev_pipe_message && ev.msg != nullptr) {
            delete ev.msg;
        }
    }
}
