#pragma once
// A command run to its end the way a script runs it: without a terminal, its
// standard output going into a file (so that it sees no terminal there
// either: man pages no pager, for one), its standard error collected. For
// the tools and installed programs that the tests run once and read the
// output of; a program driven by keys is a child_process of its own.

#include <string>
#include <vector>

struct command_options {
    std::string cwd = "/";                // where the command runs
    std::vector<std::string> env;         // "NAME=value" entries added to or replacing the test's
    std::vector<std::string> unset_env;   // names the command does not get
    int timeout_ms = 60000;               // the command is killed after that
};

struct command_result {
    int status;      // exit code 0-255, or a child_process::wait_exit() result
    std::string out; // its standard output
    std::string err; // its standard error
};

// Runs argv (argv[0] a path, or a name looked up in PATH) and waits for its
// end. A command that cannot be started shows as status 127 with a line on
// standard error.
command_result run_command(const std::vector<std::string> &argv, const command_options &options = command_options());
