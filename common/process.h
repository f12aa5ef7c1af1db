#pragma once
// What a program sets up first thing, before it opens anything.

// Makes a write into a pipe without reader fail with EPIPE instead of
// killing the process.
void process_ignore_sigpipe();

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no pipe the program opens later becomes its standard input, output or
// error. A closed standard input then reads as end of input.
void process_open_standard_descriptors();

// Both of the above: the first steps of a program, before it opens anything.
void process_prepare();
