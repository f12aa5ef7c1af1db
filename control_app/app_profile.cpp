#include "app_profile.h"

#include "app_events.h"
#include "app_keys.h"

const program_profile CONTROL_APP_PROFILE = {
    .source_file = "main-ref.cpp",
    .src_pipe = SRC_PIPE,
    .ev_pipe_batch = EV_PIPE_BATCH,
    .ev_quit = EV_QUIT,
    .src_keyboard = SRC_KEYBOARD,
    .key_event = app_key_event,
    .ev_none = EV_NONE,
    // Never wait on a full pipe: a module that stalls or is flooded must not
    // stall the keys, and two programs waiting on each other's full pipes
    // would never go on. A frame without room is refused and reported.
    .sends_wait_for_room = false,
};
