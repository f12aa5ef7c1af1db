// comp_module: the computing half of the Julia renderer. It announces itself
// on its output pipe, answers the control application's requests and streams
// the iteration counts of each requested chunk back, one frame per pixel.
//
// Threads. Three workers only report what they see, as events in the one
// event queue: "Keyboard" (keys on the module's terminal), "Pipe" (whole
// messages from the input pipe, io_rx_thread) and "Alarm" (a tick every
// 100 ms). The main thread alone pops events, owns compute_state, the reply,
// the announcement and the spinner, and is the only one that sends.
// Stop. q, a NUL byte or the end of standard input ends the keyboard thread,
// which posts EV_QUIT; the main thread then sets `quit` (under shared_mtx),
// the alarm and the receiver see it after their current sleep or poll, and
// the receiver's own EV_QUIT ends the loop: the queue is emptied, the workers
// are joined in table order, the pipes closed and the terminal restored.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "event_queue.h"
#include "io_nonblock.h"
#include "io_rx_thread.h"
#include "julia.h"
#include "message.h"
#include "program.h"
#include "shared_data.h"
#include "startup.h"
#include "workers.h"

namespace {

// Event codes of this program; they never leave the process.
enum event_source { SRC_KEYBOARD = 0, SRC_PIPE = 1, SRC_ALARM = 2 };

enum event_type {
    EV_RESTART = 0,      // key r: announce again
    EV_ABORT = 1,        // key a: abort the computation
    EV_QUIT = 2,         // keyboard: the user quits; pipe: the receiver has ended
    EV_PIPE_MESSAGE = 3, // a valid message is in `msg`
    EV_ALARM = 4,        // a 100 ms tick
    EV_NONE = 5          // a key that means nothing; never pushed
};

// Chunk data goes out with back-pressure: a send waits for room in the pipe.
const program_profile profile{"comp_module.cpp", SRC_PIPE, EV_PIPE_MESSAGE, EV_QUIT, true, true};

const pipe_paths DEFAULT_PATHS = {"/tmp/computational_module.in", "/tmp/computational_module.out"};

constexpr useconds_t ALARM_PERIOD_US = 100000;

const char STARTUP_TEXT[STARTUP_TEXT_LEN] = {'V', 'O', 'K', '-', 'S', 'E', 'M', '-', '2'};
constexpr msg_version module_version{1, 0, 1};

const char SPINNER[] = "|/-\\";
constexpr int SPINNER_LEN = 4;

// The module's record of the computation, all zero until the first requests.
struct compute_state {
    msg_set_compute params;  // the last MSG_SET_COMPUTE
    msg_compute chunk;       // the last accepted MSG_COMPUTE
    msg_compute_data cursor; // next pixel (i_re, i_im) and the last count; its cid is not kept
    bool computing;          // a chunk is accepted and neither finished nor aborted
};

void *keyboard_thread(void *arg);
void *alarm_thread(void *arg);

enum worker_index { WORKER_KEYBOARD = 0, WORKER_PIPE = 1, WORKER_ALARM = 2, WORKER_COUNT = 3 };

worker workers[WORKER_COUNT] = {
    {"Keyboard", keyboard_thread, {}},
    {"Pipe", io_rx_thread, {}},
    {"Alarm", alarm_thread, {}},
};

// Main-thread state.
compute_state state;
message startup_message;
uint8_t spinner_index = 0;

message blank_message(uint8_t type)
{
    message msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.type = type;
    return msg;
}

// --- workers ---------------------------------------------------------------

int key_event_type(int key)
{
    switch (key) {
    case 'r':
        return EV_RESTART;
    case 'a':
        return EV_ABORT;
    default:
        return EV_NONE;
    }
}

// Turns keys into events. q, a NUL byte and the end of standard input all
// end the thread the same way: a terminal that is gone leaves no other way
// to quit, and reading on at end of file would only spin.
void *keyboard_thread(void *arg)
{
    shared_data *data = static_cast<shared_data *>(arg);
    for (;;) {
        const int key = terminal_read_key();
        if (key == 0 || key == EOF || key == 'q') {
            break;
        }
        const int type = key_event_type(key);
        if (type != EV_NONE) {
            queue_push(event{SRC_KEYBOARD, type, nullptr});
        }
        if (shared_quit(data)) {
            break;
        }
    }
    // The exit line goes out before the last event: once the main thread
    // has that event it may start joining, and its lines come after this one.
    log_thread_exit("input thead");
    queue_push(event{SRC_KEYBOARD, EV_QUIT, nullptr});
    return nullptr;
}

// Ticks every ALARM_PERIOD_US plus one pass, without catching up.
void *alarm_thread(void *arg)
{
    shared_data *data = static_cast<shared_data *>(arg);
    do {
        queue_push(event{SRC_ALARM, EV_ALARM, nullptr});
        usleep(ALARM_PERIOD_US);
    } while (!shared_quit(data));
    log_thread_exit("alarm thead");
    return nullptr;
}

// --- requests and computation (main thread) --------------------------------

void progress_spinner()
{
    printf("\r%c", SPINNER[spinner_index]);
    fflush(stdout);
    spinner_index = static_cast<uint8_t>((spinner_index + 1) % SPINNER_LEN);
}

// Acts on one received message and fills `reply` (preset to REPLY_NONE) with
// the answer, if the message type has one. Sends and frees nothing.
void handle_message(const message *msg, message *reply)
{
    switch (msg->type) {
    case MSG_ABORT:
        reply->type = MSG_OK;
        if (state.computing) {
            printf("Abort received\n");
            fflush(stdout);
        }
        state.computing = false;
        break;
    case MSG_GET_VERSION:
        reply->type = MSG_VERSION;
        reply->data.version = module_version;
        break;
    case MSG_SET_COMPUTE:
        state.params = msg->data.set_compute;
        reply->type = MSG_OK;
        break;
    case MSG_COMPUTE:
        if (msg->data.compute.n_re > 0 && msg->data.compute.n_im > 0) {
            state.chunk = msg->data.compute;
            state.cursor.i_re = 0;
            state.cursor.i_im = 0;
            state.computing = true;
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
void compute_chunk(shared_data *data)
{
    progress_spinner();
    msg_compute_data &cur = state.cursor;
    while (cur.i_re < state.chunk.n_re && cur.i_im < state.chunk.n_im) {
        const double x = state.chunk.re + static_cast<double>(cur.i_re) * state.params.d_re;
        const double y = state.chunk.im + static_cast<double>(cur.i_im) * state.params.d_im;
        cur.iter = julia_iterations(state.params.n, state.params.c_re, state.params.c_im, x, y);

        message out = blank_message(MSG_COMPUTE_DATA);
        out.data.compute_data = msg_compute_data{state.chunk.cid, cur.i_re, cur.i_im, cur.iter};

        // 8-bit cursor: the column wraps at n_re, the row stops at n_im.
        cur.i_re = static_cast<uint8_t>(cur.i_re + 1);
        if (cur.i_re >= state.chunk.n_re) {
            cur.i_re = 0;
            cur.i_im = static_cast<uint8_t>(cur.i_im + 1);
        }
        if (!send_message(data, &out)) {
            const bool reader_gone = errno == EPIPE;
            fprintf(stderr, "ERROR: send_message() does not send all bytes of the message!\n");
            if (reader_gone) {
                state.computing = false;
                return;
            }
        }
    }
    const message done = blank_message(MSG_DONE);
    state.computing = false;
    send_message_or_log(data, &done);
}

// --- event loop (main thread) ----------------------------------------------

void handle_key(int type, shared_data *data, message *reply)
{
    reply->type = REPLY_NONE; // the rest of the record keeps what it held
    switch (type) {
    case EV_RESTART:
        *reply = startup_message;
        break;
    case EV_ABORT:
        if (!state.computing) {
            fprintf(stderr, "WARN: Abort requested but it is not computing\n");
        }
        reply->type = MSG_ABORT;
        state.computing = false;
        break;
    case EV_QUIT:
        if (state.computing) {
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

void handle_pipe_message(message *msg, shared_data *data, message *reply)
{
    *reply = blank_message(REPLY_NONE);
    if (msg != nullptr) {
        handle_message(msg, reply);
    }
    if (reply->type != REPLY_NONE) {
        send_message_or_log(data, reply);
    }
    delete msg;
}

// Runs until the receiver has ended, or, when the receiver never started,
// until the user quits: its EV_QUIT would never come.
void run_event_loop(shared_data *data, bool receiver_running)
{
    message reply = blank_message(REPLY_NONE);
    bool done = false;
    while (!done) {
        const event ev = queue_pop();
        switch (ev.source) {
        case SRC_KEYBOARD:
            handle_key(ev.type, data, &reply);
            if (ev.type == EV_QUIT && !receiver_running) {
                done = true;
            }
            break;
        case SRC_PIPE:
            if (ev.type == EV_PIPE_MESSAGE) {
                handle_pipe_message(ev.msg, data, &reply);
            } else if (ev.type == EV_QUIT) {
                done = true;
            }
            break;
        case SRC_ALARM:
            if (state.computing) {
                compute_chunk(data);
            }
            break;
        default:
            break;
        }
    }
}

// --- start-up and shutdown ---------------------------------------------------

// The announcement at start-up is not checked: a receiver still flushing
// stale input drops it anyway, and key r sends it again.
void announce(shared_data *data)
{
    startup_message = blank_message(MSG_STARTUP);
    std::memcpy(startup_message.data.startup.text, STARTUP_TEXT, STARTUP_TEXT_LEN);
    send_message(data, &startup_message);
}

} // namespace

int main(int argc, char *argv[])
{
    io_open_standard_descriptors();
    io_ignore_sigpipe();
    program_profile_set(&profile);

    shared_data data{false, -1, -1};
    const pipe_paths paths = pipe_paths_from(argc, argv, DEFAULT_PATHS);
    if (!open_pipes(paths, &data)) {
        return EXIT_PIPE_FAILURE;
    }
    terminal_raw_mode(false);
    fprintf(stderr, "DEBUG\n");
    queue_init();
    workers_start(workers, WORKER_COUNT, &data);
    announce(&data);

    run_event_loop(&data, workers[WORKER_PIPE].thread.joinable());

    queue_cleanup();
    workers_join(workers, WORKER_COUNT);
    close_pipes(&data);
    terminal_raw_mode(true);
    return 0;
}
