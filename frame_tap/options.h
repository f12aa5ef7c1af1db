#pragma once
// The command line of frame_tap and its help.

#include "listing.h"
#include "release.h"

// Exit statuses besides 0 and the pipe failure of the programs (100).
constexpr int EXIT_RECORD_FAILURE = 1; // the record cannot be written; or read, or is incomplete
constexpr int EXIT_RECORD_REFUSED = EXIT_PIPE_FAILURE; // the record's path is refused, as a refused pipe is
constexpr int EXIT_USAGE = 2;          // the command line is wrong, a pipe named twice among it

// The four pipes in the order of the command line.
enum tap_pipe : int {
    PIPE_FROM_APP = 0,    // read: what control_app writes
    PIPE_TO_MODULE = 1,   // written: what comp_module reads
    PIPE_FROM_MODULE = 2, // read: what comp_module writes
    PIPE_TO_APP = 3,      // written: what control_app reads
    PIPE_COUNT = 4,
};

enum class tap_action { run, dump, help, version };

struct tap_options {
    tap_action action = tap_action::run;
    data_mode mode = data_mode::chunk;
    const char *record_path = nullptr;         // --record FILE; nullptr: none
    const char *dump_path = nullptr;           // --dump FILE
    const char *paths[PIPE_COUNT] = {};        // run: the four pipes
};

// Reads the command line into *out. Returns false after a line on standard
// error saying what is wrong (and where --help tells more).
bool parse_options(int argc, char *argv[], tap_options *out);

// The usage: command line, options, pipes, listing, record, exit statuses.
void print_help();

// "frame_tap <release version>", as the programs print it.
void print_version();
