#include "keyboard_thread.h"

#include <cstdio>

#include "event_queue.h"
#include "events.h"
#include "io_nonblock.h"
#include "shared_data.h"
#include "workers.h"

namespace {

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

} // namespace

// q, a NUL byte and the end of standard input all end the thread the same
// way: a terminal that is gone leaves no other way to quit, and reading on at
// end of file would only spin.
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
