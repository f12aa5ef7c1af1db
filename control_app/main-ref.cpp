// control_app: owns the picture, shows it in a window and has the module
// compute it chunk by chunk.
//
// Threads: the main thread owns everything (the computation record, the
// grid and image, the window, the reply) and is the only one that sends.
// "Keyboard" and "Pipe In" only push events into the event queue and read
// the quit flag under shared_mtx. Stopping: "q" (or the end of standard
// input) ends the keyboard thread, which posts EV_QUIT; the main thread then
// sends MSG_ABORT if a chunk is pending and sets the quit flag; the receiver
// sees the flag within one poll timeout and posts its own EV_QUIT, which ends
// the loop. Without a receiver thread the keyboard's EV_QUIT ends it.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "app_profile.h"
#include "check.h"
#include "computation.h"
#include "event_queue.h"
#include "app_events.h"
#include "terminal.h"
#include "io_rx_thread.h"
#include "keyboard.h"
#include "program.h"
#include "shared_data.h"
#include "startup.h"
#include "workers.h"
#include "xwin_sdl.h"

namespace {

const pipe_paths DEFAULT_PATHS = {"/tmp/computational_module.out", "/tmp/computational_module.in"};

const program_usage USAGE = {
    .name = "control_app",
    .summary = "Shows the picture in a window and has comp_module compute it, chunk by\n"
               "chunk, through the two pipes.\n",
    .defaults = DEFAULT_PATHS,
    .keys = "  s    send the computation parameters to comp_module\n"
            "  1-5  compute the picture on comp_module, chunk by chunk\n"
            "  a    abort the computation\n"
            "  g    ask comp_module for its version\n"
            "  r    chunk reset request\n"
            "  c    compute the whole picture here\n"
            "  l    clear the picture\n"
            "  p    repaint the window\n"
            "  q    quit; a NUL byte or the end of input quits too\n",
    .exit_notes = "A window that cannot be created aborts it the same way, after the line\n"
                  "\"ERROR: no display: ...\" when no window system can be reached.\n",
};

enum { WORKER_KEYBOARD, WORKER_PIPE_IN, WORKER_COUNT };

shared_data data = {false, -1, -1};
worker workers[WORKER_COUNT] = {
    {"Keyboard", keyboard_thread, {}},
    {"Pipe In", io_rx_thread, {}},
};

void allocate_picture()
{
    const size_t pixels = static_cast<size_t>(computation.grid_w) * computation.grid_h;
    computation.grid = new (std::nothrow) uint8_t[pixels]();
    computation.img = new (std::nothrow) uint8_t[pixels * 3]();
    CHECK(computation.grid != NULL && computation.img != NULL);
}

// Writes a request and tells the controller what became of it.
void send_request(const message &request, bool log_failure)
{
    const bool written = send_message(&data, &request);
    const int error = written ? 0 : errno;
    if (!written && log_failure) {
        log_send_failure();
    }
    request_result(&request, written, error);
}

void send_reply(const message &reply)
{
    if (reply.type != REPLY_NONE) {
        send_request(reply, true);
    }
}

// A chunk request refused for want of room is tried again whenever the
// main thread handles an event, and at least every RETRY_INTERVAL_MS while
// it waits for one: the pipe cannot be watched meanwhile. A retry that fails
// again says nothing more.
constexpr int RETRY_INTERVAL_MS = 50;

void retry_chunk_request()
{
    message request;
    if (chunk_request_waiting(&request)) {
        send_request(request, false);
    }
}

// The user quits: a pending chunk is aborted, nothing more is requested, the
// workers are told to stop.
void quit_requested(message *reply)
{
    computation_quit(reply);
    shared_set_quit(&data);
}

// What is due before any event or received message is handled: count
// lines whose second is over, and another try of a chunk request that waits
// for room.
void before_handling()
{
    computation_report_due();
    send_failures_report_due();
    retry_chunk_request();
}

// The messages of a batch, one by one, in order, each handled as a message
// of its own with a reply cleared to zeros; then the batch is freed.
void handle_batch(rx_batch *batch, message *reply)
{
    if (batch == nullptr) {
        return;
    }
    for (int i = 0; i < batch->count; ++i) {
        if (i > 0) {
            before_handling();
        }
        memset(reply, 0, sizeof(*reply));
        reply->type = REPLY_NONE;
        handle_message(&batch->msgs[i], reply);
        send_reply(*reply);
    }
    rx_batch_free(batch);
}

// Handles one event; returns false when the loop is to end. The reply keeps
// its payload between keyboard events (only its type is preset); for a
// received message it starts cleared.
bool handle_event(const event &ev, message *reply)
{
    before_handling();
    if (ev.source == SRC_KEYBOARD) {
        reply->type = REPLY_NONE;
        bool go_on = true;
        switch (ev.type) {
        case EV_QUIT:
            quit_requested(reply);
            go_on = workers[WORKER_PIPE_IN].thread.joinable();
            break;
        case EV_COMPUTE:
        case EV_RESET_CHUNK:
        case EV_ABORT:
        case EV_GET_VERSION:
        case EV_SET_COMPUTE:
        case EV_COMPUTE_LOCAL:
        case EV_CLEAR_BUFFER:
        case EV_REFRESH:
            handle_keyboard_event(ev.type, reply);
            break;
        default:
            break;
        }
        send_reply(*reply);
        return go_on;
    }
    if (ev.source == SRC_PIPE) {
        if (ev.type == EV_PIPE_BATCH) {
            handle_batch(ev.batch, reply);
        } else if (ev.type == EV_QUIT) {
            return false;
        }
    }
    return true;
}

// Frees the batches of events that will not be handled.
void drop_events(const event *evs, int count)
{
    for (int i = 0; i < count; ++i) {
        if (evs[i].source == SRC_PIPE && evs[i].type == EV_PIPE_BATCH && evs[i].batch != nullptr) {
            rx_batch_free(evs[i].batch);
        }
    }
}

void event_loop()
{
    message reply{};
    reply.type = REPLY_NONE;
    bool go_on = true;
    // Everything queued is taken at once and handled one by one, in order,
    // as it was queued; the window's own events are dropped once per such
    // run.
    event batch[EVENT_QUEUE_CAPACITY];
    message waiting;
    while (go_on) {
        int count = 0;
        if (chunk_request_waiting(&waiting)) {
            count = queue_pop_all_for(batch, EVENT_QUEUE_CAPACITY, RETRY_INTERVAL_MS);
            if (count == 0) {
                retry_chunk_request();
            }
        } else {
            count = queue_pop_all(batch, EVENT_QUEUE_CAPACITY);
        }
        xwin_poll_events();
        int i = 0;
        while (go_on && i < count) {
            go_on = handle_event(batch[i++], &reply);
        }
        drop_events(batch + i, count - i);
    }
}

void shut_down()
{
    computation_report_now();
    send_failures_report_now();
    queue_cleanup();
    workers_join(workers, WORKER_COUNT);
    close_pipes(&data);
    xwin_close();
    delete[] computation.grid;
    delete[] computation.img;
    computation.grid = nullptr;
    computation.img = nullptr;
    terminal_raw_mode(true);
}

} // namespace

int main(int argc, char *argv[])
{
    if (print_usage_or_version(argc, argv, USAGE)) {
        return 0;
    }
    prepare_process(&CONTROL_APP_PROFILE);
    xwin_require_display();

    if (!open_pipes(pipe_paths_from(argc, argv, DEFAULT_PATHS), &data)) {
        return EXIT_PIPE_FAILURE;
    }
    queue_init();
    terminal_raw_mode(false);
    workers_start(workers, WORKER_COUNT, &data);

    computation_init();
    xwin_init(computation.grid_w, computation.grid_h);
    allocate_picture();

    event_loop();

    shut_down();
    return 0;
}
