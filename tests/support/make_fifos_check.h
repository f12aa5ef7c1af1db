#pragma once
// The FIFO maker's behaviour, checked on private paths, for each copy of it
// that users run: scripts/make-fifos.sh in the tree and the installed
// julia-make-fifos. `command` starts it ({"bash", script} or {program});
// `name` is the name its lines start with ("make-fifos").

#include <string>
#include <vector>

// It makes the FIFOs that are missing, keeps the good ones, takes other
// users' access away from a FIFO of this user's that grants it, and refuses,
// with the programs' own reasons, every other path that the programs would
// refuse, leaving it as it was; a second run has nothing to do.
void expect_make_fifos_behaviour(const std::vector<std::string> &command, const std::string &name);

// -h and --help print the usage and exit 0, making nothing; any other
// argument that begins with '-' is refused with the usage (status 2), making
// nothing; after "--" every argument is a path.
void expect_make_fifos_help(const std::vector<std::string> &command, const std::string &name);
