#include "module_profile.h"

#include "module_events.h"
#include "module_keys.h"

const program_profile COMP_MODULE_PROFILE = {
    .source_file = "comp_module.cpp",
    .src_pipe = SRC_PIPE,
    .ev_pipe_batch = EV_PIPE_BATCH,
    .ev_quit = EV_QUIT,
    .src_keyboard = SRC_KEYBOARD,
    .key_event = module_key_event,
    .ev_none = EV_NONE,
    // Chunk data goes out with back-pressure: a send waits for room in the
    // pipe, so nothing of a chunk is lost while the application is slow.
    .sends_wait_for_room = true,
};
