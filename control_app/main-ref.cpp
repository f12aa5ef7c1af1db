// control_app: owns the picture, shows it in a window and has the module
// compute it chunk by chunk.
//
// Threads: the main thread owns everything (the computation record, the
// grid and image, the window, the reply) and is the only one that sends.
// "Keyboard" and "Pipe In" only push events into the event queue and read
// the quit flag under shared_mtx. Stopping: "q" (or the end of standard
// input) ends the keyboard thread, which posts EV_QUIT; the main thread then
// sends MSG_ABORT if a chunk is pending and sets the quit flag, which ends
// the receiver's wait at once; it posts its own EV_QUIT, which ends the
// loop. Without a receiver thread the keyboard's EV_QUIT ends it.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "app_events.h"
#include "app_keys.h"
#include "check.h"
#include "clock.h"
#include "computation.h"
#include "event_queue.h"
#include "io_rx_thread.h"
#include "keyboard.h"
#include "pipe_open.h"
#include "process.h"
#include "program_pipes.h"
#include "release.h"
#include "shared_data.h"
#include "terminal.h"
#include "usage.h"
#include "workers.h"
#include "xwin_sdl.h"

namespace {

const pipe_paths DEFAULT_PATHS = {"/tmp/computational_module.out", "/tmp/computational_module.in"};

const program_usage USAGE = {
    .name = "control_app",
    .summary = "Shows the picture in a window and has comp_module compute it, chunk by\n"
               "chunk, through the two pipes.\n",
    .default_read = DEFAULT_PATHS.read_path,
    .default_write = DEFAULT_PATHS.write_path,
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
keyboard_args keyboard{&data, APP_KEYS};
rx_args receiver{&data, SRC_PIPE, EV_PIPE_BATCH, EV_QUIT, "main-ref.cpp"};
worker workers[WORKER_COUNT] = {
    {"Keyboard", keyboard_thread, &keyboard, {}},
    {"Pipe In", io_rx_thread, &receiver, {}},
};

void allocate_picture()
{
    const size_t pixels = static_cast<size_t>(computation.grid_w) * computation.grid_h;
    computation.grid = new (std::nothrow) uint8_t[pixels]();
    computation.img = new (std::nothrow) uint8_t[pixels * 3]();
    CHECK(computation.grid != NULL && computation.img != NULL);
}

// Shows what the controller coloured anew. It comes before the reply is
// sent: after a chunk, the next request goes out once the chunk is shown.
void paint()
{
    const repaint r = computation_take_repaint();
    switch (r.kind) {
    case repaint_kind::none:
        break;
    case repaint_kind::part:
        xwin_redraw_rect(computation.grid_w, computation.grid_h, computation.img, r.x, r.y, r.w, r.h);
        break;
    case repaint_kind::whole:
        xwin_redraw(computation.grid_w, computation.grid_h, computation.img);
        break;
    }
}

// Writes a request and tells the controller what became of it.
void send_request(const message &request, bool log_failure)
{
    const bool written = send_message(&data, &request);
    const int error = written ? 0 : errno;
    if (!written && log_failure) {
        log_send_failure(&data);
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
    send_failures_report_due(&data);
    retry_chunk_request();
}

// The messages of a batch, one by one, in order, each handled as a message
// of its own with a reply cleared to zeros, and the receiver's lines in
// their place among them.
void handle_batch(const rx_batch &batch, message *reply)
{
    size_t line = 0;
    for (size_t i = 0; i < batch.msgs.size(); ++i) {
        if (line < batch.lines.size() && batch.lines[line].before <= i) {
            rx_print_lines_before(batch, i, &line);
        }
        const message &msg = batch.msgs[i];
        if (msg.type == MSG_COMPUTE_DATA) {
            // Pixel data, the bulk of a chunk, fills no reply and paints
            // nothing: the steps around a message that would do either are
            // left out for it.
            handle_message(&msg, reply);
            continue;
        }
        if (i > 0) {
            before_handling();
        }
        memset(reply, 0, sizeof(*reply));
        reply->type = REPLY_NONE;
        handle_message(&msg, reply);
        paint();
        send_reply(*reply);
    }
    rx_print_lines_before(batch, batch.msgs.size(), &line);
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
        if (ev.type == EV_QUIT) {
            quit_requested(reply);
            go_on = workers[WORKER_PIPE_IN].thread.joinable();
        } else {
            handle_keyboard_event(ev.type, reply); // a type that is no command does nothing
        }
        paint();
        send_reply(*reply);
        return go_on;
    }
    if (ev.source == SRC_PIPE) {
        if (ev.type == EV_PIPE_BATCH && ev.batch) {
            handle_batch(*ev.batch, reply);
        } else if (ev.type == EV_QUIT) {
            return false;
        }
    }
    return true;
}

// Until when the loop may wait for an event (monotonic_ms): until a chunk
// request that waits for room is to be tried again, or a count line is
// due; LLONG_MAX: as long as it takes.
long long wake_at()
{
    message waiting;
    const long long until = std::min(computation_report_due_at(), send_failures_due_at(&data));
    if (chunk_request_waiting(&waiting)) {
        return std::min(until, monotonic_ms() + RETRY_INTERVAL_MS);
    }
    return until;
}

void event_loop()
{
    message reply{};
    reply.type = REPLY_NONE;
    bool go_on = true;
    // Everything queued is taken at once and handled one by one, in order,
    // as it was queued; the window's own events are dropped once per such
    // run.
    event taken[EVENT_QUEUE_CAPACITY];
    while (go_on) {
        const int count = queue_pop_all_until(taken, EVENT_QUEUE_CAPACITY, wake_at());
        if (count == 0) {
            before_handling(); // a retry or a count line is due
        }
        xwin_poll_events();
        for (int i = 0; i < count; ++i) {
            // Each event is dropped, with what it owns, once handled; those
            // behind the one that ends the loop are dropped unhandled.
            if (go_on) {
                go_on = handle_event(taken[i], &reply);
            }
            taken[i] = event{};
        }
    }
}

void shut_down()
{
    computation_report_now();
    send_failures_report_now(&data);
    queue_cleanup();
    workers_join(workers, WORKER_COUNT);
    shared_quit_wake_close(&data);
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
    process_prepare();
    xwin_require_display();

    if (!open_pipes(pipe_paths_from(argc, argv, DEFAULT_PATHS), &data)) {
        xwin_release_display();
        return EXIT_PIPE_FAILURE;
    }
    // Never wait on a full pipe: a module that stalls or is flooded must not
    // stall the keys, and two programs waiting on each other's full pipes
    // would never go on. A frame without room is refused and reported.
    const bool sends_never_wait = io_set_nonblocking(data.fd_out);
    CHECK(sends_never_wait);
    // Without it the receiver still sees a quit, at its next look.
    shared_quit_wake_open(&data);
    queue_init();
    terminal_raw_mode(false);
    workers_start(workers, WORKER_COUNT);

    computation_init();
    xwin_init(computation.grid_w, computation.grid_h);
    allocate_picture();

    event_loop();

    shut_down();
    return 0;
}
