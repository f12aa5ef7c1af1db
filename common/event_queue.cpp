#include "event_queue.h"

#include "program.h"

namespace {

event_queue queue;

int next_slot(int i)
{
    return (i + 1) % EVENT_QUEUE_CAPACITY;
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
    std::unique_lock<std::mutex> lock(queue.mtx);
    while (next_slot(queue.in) == queue.out) {
        queue.cond.wait(lock);
    }
    queue.events[queue.in] = ev;
    queue.in = next_slot(queue.in);
    queue.cond.notify_all();
}

event queue_pop()
{
    std::unique_lock<std::mutex> lock(queue.mtx);
    while (queue.in == queue.out) {
        queue.cond.wait(lock);
    }
    const event ev = queue.events[queue.out];
    queue.out = next_slot(queue.out);
    queue.cond.notify_all();
    return ev;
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
