#pragma once
// Standard input as the keyboard of a program: raw mode and its restore.
// Raw mode is switched on and off by the main thread only, before the
// workers start and after they have been joined.

// restore == false: save the attributes of standard input and switch it to
// raw mode (output post-processing stays on). From then on, a termination by
// SIGTERM, SIGHUP, SIGINT, SIGQUIT or SIGABRT puts the saved attributes back
// before the signal takes its default effect. So does a stop by SIGTSTP,
// SIGTTIN or SIGTTOU (sent by `kill`: raw mode makes Ctrl-Z a key), and when
// the program is continued after any stop (SIGSTOP too) with the terminal in
// its foreground, raw mode is set again.
// restore == true: put the saved attributes back.
// Nothing is reported when standard input is not a terminal.
void terminal_raw_mode(bool restore);
