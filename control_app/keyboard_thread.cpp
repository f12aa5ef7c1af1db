#include "keyboard_thread.h"

#include <cstdio>

#include "event_queue.h"
#include "events.h"
#include "io_nonblock.h"
#include "shared_data.h"
#include "workers.h"

namespace {

// The event type of a key byte, EV_NONE for a key that means nothing. "q" is
// EV_NONE here too: it ends the thread instead of giving an event.
int keyboard_event_type(int key)
{
    switch (key) {
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
        return EV_COMPUTE;
    case 'r':
        return EV_RESET_CHUNK;
    case 'a':
        return EV_ABORT;
    case 'g':
        return EV_GET_VERSION;
    case 's':
        return EV_SET_COMPUTE;
    case 'c':
        return EV_COMPUTE_LOCAL;
    case 'l':
        return EV_CLEAR_BUFFER;
    case 'p':
        return EV_REFRESH;
    default:
        return EV_NONE;
    }
}

} // namespace

void *keyboard_thread(void *arg)
{
    shared_data *data = static_cast<shared_data *>(arg);
    bool quit = false;

    while (!quit) {
        const int key = terminal_read_key();
        // Without input there is no way left to quit but this one.
        if (key == EOF || key == '\0') {
            break;
        }
        if (key == 'q') {
            quit = true;
        } else {
            const int type = keyboard_event_type(key);
            if (type != EV_NONE) {
                queue_push(event{SRC_KEYBOARD, type, nullptr});
            }
        }
        std::lock_guard<std::mutex> lock(shared_mtx);
        if (!quit) {
            quit = data->quit;
        }
    }

    // The exit line goes out before the last event: once the main thread
    // has that event it may start joining, and its lines come after this one.
    log_thread_exit("input thead");
    queue_push(event{SRC_KEYBOARD, EV_QUIT, nullptr});
    return nullptr;
}
