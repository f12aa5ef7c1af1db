#pragma once
// The program profiles of the two programs, as their mains set them, for the
// tests that run the shared code on behalf of either program.

#include <ostream>

#include "control_app/events.h"
#include "program.h"

namespace test_profiles {

inline const program_profile control_app{
    .source_file = "main-ref",
    .src_pipe = SRC_PIPE,
    .ev_pipe_message = EV_PIPE_MESSAGE,
    .ev_quit = EV_QUIT,
    .fsync_after_send = false,
    .sends_wait_for_room = false,
};

// The module's event codes share their names with the application's, so
// they are spelt out here: source 1 is its receiver, type 3 a received
// message, type 2 the receiver's end.
inline const program_profile comp_module{
    .source_file = "comp_module",
    .src_pipe = 1,
    .ev_pipe_message = 3,
    .ev_quit = 2,
    .fsync_after_send = true,
    .sends_wait_for_room = true,
};

struct named_profile {
    const char *name;
    const program_profile *profile;
};

inline void PrintTo(const named_profile &p, std::ostream *os)
{
    *os << p.name;
}

inline const named_profile both[] = {{"control_app", &control_app}, {"comp_module", &comp_module}};

} // namespace test_profiles
