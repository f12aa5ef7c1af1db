#include "module_loop.h"

#include <cstdio>
#include <cstring>

#include "event_queue.h"
#include "io_rx_thread.h"
#include "module_events.h"

namespace {

void handle_key(compute_state *state, int type, shared_data *data, message *reply)
{
    reply->type = REPLY_NONE; // the rest of the record keeps what it held
    switch (type) {
    case EV_RESTART:
        *reply = startup_message();
        break;
    case EV_ABORT:
        if (!state->computing) {
            fprintf(stderr, "WARN: Abort requested but it is not computing\n");
        }
        reply->type = MSG_ABORT;
        state->computing = false;
        break;
    case EV_QUIT:
        if (state->computing) {
            reply->type = MSG_ABORT; // `computing` stays: a queued tick still computes the chunk
        }
        shared_set_quit(data);
        break;
    default:
        break;
    }
    if (reply->type != REPLY_NONE) {
        fprintf(stderr, "DEBUG: send messge\n");
        send_message_or_log(data, reply);
    }
}

void handle_pipe_message(compute_state *state, const message *msg, shared_data *data, message *reply)
{
    std::memset(reply, 0, sizeof(*reply));
    reply->type = REPLY_NONE;
    handle_message(state, msg, reply);
    if (reply->type != REPLY_NONE) {
        send_message_or_log(data, reply);
    }
}

// The messages of a batch, one by one, in order, each as a message of its
// own, and the receiver's lines in their place among them.
void handle_batch(compute_state *state, const rx_batch &batch, shared_data *data, message *reply)
{
    size_t line = 0;
    for (size_t i = 0; i < batch.msgs.size(); ++i) {
        rx_print_lines_before(batch, i, &line);
        if (i > 0) {
            send_failures_report_due(data);
        }
        handle_pipe_message(state, &batch.msgs[i], data, reply);
    }
    rx_print_lines_before(batch, batch.msgs.size(), &line);
}

} // namespace

bool module_handle_event(compute_state *state, const event &ev, message *reply, shared_data *data,
                         bool receiver_running)
{
    send_failures_report_due(data);
    switch (ev.source) {
    case SRC_KEYBOARD:
        handle_key(state, ev.type, data, reply);
        return !(ev.type == EV_QUIT && !receiver_running);
    case SRC_PIPE:
        if (ev.type == EV_PIPE_BATCH && ev.batch) {
            handle_batch(state, *ev.batch, data, reply);
        } else if (ev.type == EV_QUIT) {
            return false;
        }
        return true;
    case SRC_ALARM:
        if (state->computing) {
            compute_chunk(state, data);
        }
        return true;
    default:
        return true;
    }
}

void module_event_loop(shared_data *data, bool receiver_running)
{
    compute_state state{};
    message reply;
    std::memset(&reply, 0, sizeof(reply));
    reply.type = REPLY_NONE;
    event taken[EVENT_QUEUE_CAPACITY];
    for (bool go_on = true; go_on;) {
        // Waits no longer than until the count line of failed sends is due.
        const int count = queue_pop_all_until(taken, EVENT_QUEUE_CAPACITY, send_failures_due_at(data));
        if (count == 0) {
            send_failures_report_due(data); // else the first event's handling does it
        }
        for (int i = 0; i < count; ++i) {
            // Each event is dropped, with what it owns, once handled; those
            // behind the one that ends the loop are dropped unhandled.
            if (go_on) {
                go_on = module_handle_event(&state, taken[i], &reply, data, receiver_running);
            }
            taken[i] = event{};
        }
    }
}
