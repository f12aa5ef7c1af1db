#include "compute_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "check.h"
#include "module_events.h"
#include "io_rx_thread.h"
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

} // namespace

// Frames go out a row at a time: a row's frames are gathered and written
// together, split where a row is longer than `write_max` bytes, so that the
// reader takes a row per wake-up instead of a frame and every write stays
// within PIPE_BUF, whole frames only: atomic, never interleaved with
// another. A failed write is logged once for its frames and the chunk goes
// on, unless the reader has gone: then nobody is left to take the rest, and
// the chunk is abandoned after that one line, without MSG_DONE.
void compute_chunk(compute_state *state, shared_data *data, size_t write_max)
{
    constexpr size_t DATA_FRAME_LEN = 6;
    CHECK(write_max >= DATA_FRAME_LEN && write_max <= CHUNK_WRITE_MAX);
    progress_spinner(state);
    const msg_set_compute &params = state->params;
    const msg_compute &chunk = state->chunk;
    msg_compute_data &cur = state->cursor;
    uint8_t out[CHUNK_WRITE_MAX];
    size_t used = 0;
    // Writes what was gathered; false when the reader has gone.
    const auto flush = [&] {
        const bool written = send_frames(data, out, used);
        used = 0;
        if (written) {
            return true;
        }
        const bool reader_gone = errno == EPIPE;
        log_send_failure();
        return !reader_gone;
    };
    while (cur.i_re < chunk.n_re && cur.i_im < chunk.n_im) {
        const double x = chunk.re + static_cast<double>(cur.i_re) * params.d_re;
        const double y = chunk.im + static_cast<double>(cur.i_im) * params.d_im;
        cur.iter = julia_iterations(params.n, params.c_re, params.c_im, x, y);

        message pixel = blank_message(MSG_COMPUTE_DATA);
        pixel.data.compute_data = msg_compute_data{chunk.cid, cur.i_re, cur.i_im, cur.iter};
        if (used + DATA_FRAME_LEN > write_max && !flush()) {
            state->computing = false;
            return;
        }
        int len = 0;
        message_encode(&pixel, out + used, static_cast<int>(sizeof(out) - used), &len);
        used += static_cast<size_t>(len);

        // 8-bit cursor: the column wraps at n_re, the row stops at n_im.
        cur.i_re = static_cast<uint8_t>(cur.i_re + 1);
        if (cur.i_re >= chunk.n_re) {
            cur.i_re = 0;
            cur.i_im = static_cast<uint8_t>(cur.i_im + 1);
            if (!flush()) {
                state->computing = false;
                return;
            }
        }
    }
    const message done = blank_message(MSG_DONE);
    state->computing = false;
    send_message_or_log(data, &done);
}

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
    *reply = blank_message(REPLY_NONE);
    handle_message(state, msg, reply);
    if (reply->type != REPLY_NONE) {
        send_message_or_log(data, reply);
    }
}

// The messages of a batch, one by one, in order, each as a message of its
// own; then the batch is freed.
void handle_batch(compute_state *state, rx_batch *batch, shared_data *data, message *reply)
{
    if (batch == nullptr) {
        return;
    }
    for (int i = 0; i < batch->count; ++i) {
        if (i > 0) {
            send_failures_report_due();
        }
        handle_pipe_message(state, &batch->msgs[i], data, reply);
    }
    rx_batch_free(batch);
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
        if (ev.type == EV_PIPE_BATCH) {
            handle_batch(state, ev.batch, data, reply);
        } else if (ev.type == EV_QUIT) {
            return false;
        }
        return true;
    case SRC_ALARM:
        if (state->computing) {
            compute_chunk(state, data, CHUNK_WRITE_MAX);
        }
        return true;
    default:
        return true;
    }
}
