#include "keyboard.h"

#include <cerrno>
#include <cstdio>

#include "event_queue.h"
#include "workers.h"

int keyboard_read_key()
{
    for (;;) {
        const int c = getchar();
        if (c != EOF || !ferror(stdin) || errno != EINTR) {
            return c;
        }
        clearerr(stdin);
    }
}

void *keyboard_thread(void *arg)
{
    const keyboard_args &args = *static_cast<const keyboard_args *>(arg);
    const key_table &keys = args.keys;
    for (;;) {
        const int key = keyboard_read_key();
        if (key == 0 || key == EOF || key == 'q') {
            break;
        }
        const int type = keys.event_of(key);
        if (type != keys.ev_none) {
            queue_push(event{keys.source, type, nullptr});
        }
        // A key typed after the quit flag was set still gives its event; the
        // flag is seen only after a key.
        if (shared_quit(args.data)) {
            break;
        }
    }
    // The exit line goes out before the last event: once the main thread
    // has that event it may start joining, and its lines come after this one.
    log_thread_exit("input thead");
    queue_push(event{keys.source, keys.ev_quit, nullptr});
    return nullptr;
}
