#pragma once
// control_app's program profile: what the shared code (the receiver, the
// sender, the assertions) knows of the application. main sets it; the tests
// of the shared code run it on the application's behalf.

#include "program.h"

extern const program_profile CONTROL_APP_PROFILE;
