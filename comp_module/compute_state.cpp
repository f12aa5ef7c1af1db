#include "compute_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "events.h"
#include "julia.h"
#include "startup.h"

namespace {

const char STARTUP_TEXT[STARTUP_TEXT_LEN] = {'V', 'O', 'K', '-', 'S', 'E', 'M', '-', '2'};

const char SPINNER[] = "|/-\\";
constexpr int SPINNER_LEN = 4;

message blank_message(uint8_t type)
{
    message msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.type = type;
    return msg;
}

void progress_spinner(compute_state *state)
{
    printf("\r%c", SPINNER[state->spinner_index]);
    fflush(stdout);
    state->spinner_index = static_cast<uint8_t>((state->spinner_index + 1) % SPINNER_LEN);
}

// Acts on one received message and fills `reply` (preset to REPLY_NONE) with
// the answer, if the message type has one. Sends and frees nothing.
void handle_message(compute_state *state, const message *msg, message *reply)
{
    switch (msg->type) {
    case MSG_ABORT:
        reply->type = MSG_OK;
        if (state->computing) {
            printf("Abort received\n");
            fflush(stdout);
        }
        state->computing = false;
        break;
    case MSG_GET_VERSION:
        reply->type = MSG_VERSION;
        reply->data.version = module_version;
        break;
    case MSG_SET_COMPUTE:
        state->params = msg->data.set_compute;
        reply->type = MSG_OK;
        break;
    case MSG_COMPUTE:
        if (msg->data.compute.n_re > 0 && msg->data.compute.n_im > 0) {
            state->chunk = msg->data.compute;
            state->cursor.i_re = 0;
            state->cursor.i_im = 0;
            state->computing = true;
        }
        reply->type = MSG_OK;
        break;
    default:
        break; // the types the application sends to nobody: no answer
    }
}

// Computes the whole pending chunk in row order, one MSG_COMPUTE_DATA per
// pixel, then MSG_DONE. A failed send is logged and the chunk goes on,
// unless the reader has gone: then nobody is left to take the rest, and the
// chunk is abandoned after the first failure line, without MSG_DONE.
void compute_chunk(compute_state *state, shared_data *data)
{
    progress_spinner(state);
    const msg_set_compute &params = state->params;
    const msg_compute &chunk = state->chunk;
    msg_compute_data &cur = state->cursor;
    while (cur.i_re < chunk.n_re && cur.i_im < chunk.n_im) {
        const double x = chunk.re + static_cast<double>(cur.i_re) * params.d_re;
        const double y = chunk.im + static_cast<double>(cur.i_im) * params.d_im;
        cur.iter = julia_iterations(params.n, params.c_re, params.c_im, x, y);

        message out = blank_message(MSG_COMPUTE_DATA);
        out.data.compute_data = msg_compute_data{chunk.cid, cur.i_re, cur.i_im, cur.iter};

        // 8-bit cursor: the column wraps at n_re, the row stops at n_im.
        cur.i_re = static_cast<uint8_t>(cur.i_re + 1);
        if (cur.i_re >= chunk.n_re) {
            cur.i_re = 0;
            cur.i_im = static_cast<uint8_t>(cur.i_im + 1);
        }
        if (!send_message(data, &out)) {
            const bool reader_gone = errno == EPIPE;
            log_send_failure();
            if (reader_gone) {
                state->computing = false;
                return;
            }
        }
    }
    const message done = blank_message(MSG_DONE);
    state->computing = false;
    send_message_or_log(data, &done);
}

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

void handle_pipe_message(compute_state *state, message *msg, shared_data *data, message *reply)
{
    *reply = blank_message(REPLY_NONE);
    if (msg != nullptr) {
        handle_message(state, msg, reply);
    }
    if (reply->type != REPLY_NONE) {
        send_message_or_log(data, reply);
    }
    delete msg;
}

} // namespace

message startup_message()
{
    message msg = blank_message(MSG_STARTUP);
    std::memcpy(msg.data.startup.text, STARTUP_TEXT, STARTUP_TEXT_LEN);
    return msg;
}

bool handle_event(compute_state *state, const event &ev, message *reply, shared_data *data,
                  bool receiver_running)
{
    send_failures_report_due();
    switch (ev.source) {
    case SRC_KEYBOARD:
        handle_key(state, ev.type, data, reply);
        return !(ev.type == EV_QUIT && !receiver_running);
    case SRC_PIPE:
        if (ev.type == EV_PIPE_MESSAGE) {
            handle_pipe_message(state, ev.msg, data, reply);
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
