#pragma once
// Running the selected cases, side by side in lanes where asked, and
// showing each case's line as soon as it and every case before it are done.

#include "options.h"

// Runs what the options ask for and returns the exit status: 0 no case
// failed, 1 a case failed, 2 nothing selected, 3 COMMAND cannot be started.
int run_checks(const check_options &options);

// Lists the cases (--list): "ID  DESCRIPTION" a line each.
void list_cases(const check_options &options);
