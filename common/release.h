#pragma once
// What every program of the project tells the outside about itself: the
// release version and the exit statuses they share.

// The release version, project(VERSION) of the top-level CMakeLists.txt:
// what every program prints for --version after its name. It is not the
// version the module reports in MSG_VERSION, which belongs to the protocol.
const char *release_version();

// Exit status of a program whose pipe cannot be opened.
constexpr int EXIT_PIPE_FAILURE = 100;
