#pragma once
// Where the tests and their helpers make private files and folders, so that
// test programs running in parallel never share one.

#include <string>
#include <vector>

// $TMPDIR, or /tmp when it is unset or empty.
std::string temp_root();

// Makes a folder of mode 0700 named "<prefix>-XXXXXX" in temp_root(), the
// X's replaced by mkdtemp. Returns its path, or "" when it could not be
// made. The caller removes it.
std::string make_temp_dir(const std::string &prefix);

// The names in the folder `dir` (not . and ..), sorted; none when it cannot
// be read.
std::vector<std::string> files_in(const std::string &dir);

// Makes and opens (read and write, close-on-exec) a file of mode 0600 named
// "<prefix>-XXXXXX" in temp_root() and removes its name again at once: the
// file lives as long as the descriptor. Returns the descriptor, or -1.
int open_unnamed_temp_file(const std::string &prefix);
