#include "compute_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame_writer.h"
#include "julia.h"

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

// A failed write of the chunk's frames is logged; false when the reader has
// gone: nobody is left to take the rest.
bool written_or_logged(shared_data *data, bool written)
{
    if (written) {
        return true;
    }
    const bool reader_gone = errno == EPIPE;
    log_send_failure(data);
    return !reader_gone;
}

} // namespace

message startup_message()
{
    message msg = blank_message(MSG_STARTUP);
    std::memcpy(msg.data.startup.text, STARTUP_TEXT, STARTUP_TEXT_LEN);
    return msg;
}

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

void compute_chunk(compute_state *state, shared_data *data)
{
    progress_spinner(state);
    const msg_set_compute &params = state->params;
    const msg_compute &chunk = state->chunk;
    msg_compute_data &cur = state->cursor;
    frame_writer out;
    frame_writer_init(&out, data, PIPE_BUF);
    message pixel = blank_message(MSG_COMPUTE_DATA); // every other byte stays zero
    while (cur.i_re < chunk.n_re && cur.i_im < chunk.n_im) {
        const double x = chunk.re + static_cast<double>(cur.i_re) * params.d_re;
        const double y = chunk.im + static_cast<double>(cur.i_im) * params.d_im;
        cur.iter = julia_iterations(params.n, params.c_re, params.c_im, x, y);

        pixel.data.compute_data = msg_compute_data{chunk.cid, cur.i_re, cur.i_im, cur.iter};
        bool go_on = written_or_logged(data, frame_writer_add(&out, pixel));

        // 8-bit cursor: the column wraps at n_re, the row stops at n_im.
        cur.i_re = static_cast<uint8_t>(cur.i_re + 1);
        if (cur.i_re >= chunk.n_re) {
            cur.i_re = 0;
            cur.i_im = static_cast<uint8_t>(cur.i_im + 1);
            go_on = go_on && written_or_logged(data, frame_writer_flush(&out));
        }
        if (!go_on) {
            state->computing = false;
            return;
        }
    }
    const message done = blank_message(MSG_DONE);
    state->computing = false;
    send_message_or_log(data, &done);
}
