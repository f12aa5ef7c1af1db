#include "keyboard.h"

#include <cstdio>

#include "event_queue.h"
#include "program.h"
#include "shared_data.h"
#include "terminal.h"
#include "workers.h"

void *keyboard_thread(void *arg)
{
    shared_data *data = static_cast<shared_data *>(arg);
    const program_profile &profile = program_profile_get();
    for (;;) {
        const int key = terminal_read_key();
        if (key == 0 || key == EOF || key == 'q') {
            break;
        }
        const int type = profile.key_event(key);
        if (type != profile.ev_none) {
            queue_push(event{profile.src_keyboard, type, nullptr});
        }
        // A key typed after the quit flag was set still gives its event; the
        // flag is seen only after a key.
        if (shared_quit(data)) {
            break;
        }
    }
    // The exit line goes out before the last event: once the main thread
    // has that event it may start joining, and its lines come after this one.
    log_thread_exit("input thead");
    queue_push(event{profile.src_keyboard, profile.ev_quit, nullptr});
    return nullptr;
}
