#pragma once
// comp_module's program profile: what the shared code (the receiver, the
// sender, the assertions) knows of the module. main sets it; the tests of
// the shared code run it on the module's behalf.

#include "program.h"

extern const program_profile COMP_MODULE_PROFILE;
