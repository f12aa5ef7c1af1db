#pragma once
// The information options of the two programs' command lines.

struct program_usage {
    const char *name;          // as printed, "comp_module" or "control_app"
    const char *summary;       // what the program does: whole lines
    const char *default_read;  // its default pipes
    const char *default_write;
    const char *keys;          // its keys, a line each: "  r    what it does\n"
    const char *exit_notes;    // further ways out of the program: whole lines, or ""
};

// Handles the information options, to be called before anything else: when
// argv[1] is exactly "-h" or "--help" it prints the usage, and for
// "--version" the line "<name> <release version>", on standard output,
// and returns true: the program is to exit with status 0 at once, having
// opened nothing and left the terminal alone. For any other command line
// (also a path that merely starts with '-') it prints nothing and returns
// false.
bool print_usage_or_version(int argc, char *argv[], const program_usage &usage);
