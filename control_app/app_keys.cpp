#include "app_keys.h"

#include "app_events.h"

int app_key_event(int key)
{
    switch (key) {
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
        // The digit is not passed on: '1' and '5' give the same event.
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

const key_table APP_KEYS = {
    .source = SRC_KEYBOARD,
    .ev_quit = EV_QUIT,
    .ev_none = EV_NONE,
    .event_of = app_key_event,
};
