#include "module_keys.h"

#include "module_events.h"

int module_key_event(int key)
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

const key_table MODULE_KEYS = {
    .source = SRC_KEYBOARD,
    .ev_quit = EV_QUIT,
    .ev_none = EV_NONE,
    .event_of = module_key_event,
};
