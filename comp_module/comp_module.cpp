// comp_module: the computing half of the Julia renderer. It announces itself
// on its output pipe, answers the control application's requests and streams
// the iteration counts of each requested chunk back, one frame per pixel.
//
// Threads. Three workers only report what they see, as events in the one
// event queue: "Keyboard" (keys on the module's terminal), "Pipe" (whole
// messages from the input pipe, io_rx_thread) and "Alarm" (a tick every
// 100 ms). The main thread alone pops events, owns compute_state and the
// reply, and is the only one that sends (module_loop).
// Stop. q, a NUL byte or the end of standard input ends the keyboard thread,
// which posts EV_QUIT; the main thread then sets `quit` (under shared_mtx),
// which ends the alarm's and the receiver's waits at once, and the
// receiver's own EV_QUIT ends the loop: the queue is emptied, the workers
// are joined in table order, the pipes closed and the terminal restored.

#include <cstdio>

#include "alarm_thread.h"
#include "compute_state.h"
#include "event_queue.h"
#include "io_rx_thread.h"
#include "keyboard.h"
#include "module_events.h"
#include "module_keys.h"
#include "module_loop.h"
#include "process.h"
#include "program_pipes.h"
#include "release.h"
#include "shared_data.h"
#include "terminal.h"
#include "usage.h"
#include "workers.h"

namespace {

const pipe_paths DEFAULT_PATHS = {"/tmp/computational_module.in", "/tmp/computational_module.out"};

const program_usage USAGE = {
    .name = "comp_module",
    .summary = "Computes the chunks of the picture that control_app asks for and sends\n"
               "their iteration counts back.\n",
    .default_read = DEFAULT_PATHS.read_path,
    .default_write = DEFAULT_PATHS.write_path,
    .keys = "  r    announce the module again\n"
            "  a    abort the computation\n"
            "  q    quit; a NUL byte or the end of input quits too\n",
    .exit_notes = "",
};

enum worker_index { WORKER_KEYBOARD = 0, WORKER_PIPE = 1, WORKER_ALARM = 2, WORKER_COUNT = 3 };

shared_data data{false, -1, -1};
keyboard_args keyboard{&data, MODULE_KEYS};
rx_args receiver{&data, SRC_PIPE, EV_PIPE_BATCH, EV_QUIT, "comp_module.cpp"};

worker workers[WORKER_COUNT] = {
    {"Keyboard", keyboard_thread, &keyboard, {}},
    {"Pipe", io_rx_thread, &receiver, {}},
    {"Alarm", alarm_thread, &data, {}},
};

} // namespace

int main(int argc, char *argv[])
{
    if (print_usage_or_version(argc, argv, USAGE)) {
        return 0;
    }
    process_prepare();

    if (!open_pipes(pipe_paths_from(argc, argv, DEFAULT_PATHS), &data)) {
        return EXIT_PIPE_FAILURE;
    }
    // Without it the receiver still sees a quit, at its next look.
    shared_quit_wake_open(&data);
    terminal_raw_mode(false);
    fprintf(stderr, "DEBUG\n");
    queue_init();
    workers_start(workers, WORKER_COUNT);
    // The announcement at start-up is not checked: a receiver still flushing
    // stale input drops it anyway, and key r sends it again.
    const message hello = startup_message();
    send_message(&data, &hello);

    module_event_loop(&data, workers[WORKER_PIPE].thread.joinable());

    send_failures_report_now(&data);
    queue_cleanup();
    workers_join(workers, WORKER_COUNT);
    shared_quit_wake_close(&data);
    close_pipes(&data);
    terminal_raw_mode(true);
    return 0;
}
