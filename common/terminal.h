#pragma once
// Standard input as the keyboard of a program: raw mode and single keys.
// Raw mode is switched on and off by the main thread only, before the
// workers start and after they have been joined.

// restore == false: save the attributes of standard input and switch it to
// raw mode (output post-processing stays on). From then on, a termination by
// SIGTERM, SIGHUP, SIGINT, SIGQUIT or SIGABRT puts the saved attributes back
// before the signal takes its default effect.
// restore == true: put the saved attributes back.
// Nothing is reported when standard input is not a terminal.
void terminal_raw_mode(bool restore);

// The next key typed on standard input (getchar), or EOF when standard input
// has ended or cannot be read. A read interrupted by a signal is no failure
// and is tried again.
int terminal_read_key();
