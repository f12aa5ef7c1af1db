#pragma once
// peer_check's command line.
//
//   peer_check module [OPTIONS] [--] COMMAND [ARG...]
//   peer_check app    [OPTIONS] [--] COMMAND [ARG...]
//   peer_check --list [module|app]

#include <string>
#include <vector>

#include "cases.h"

enum class check_action { run, list, help, version };

struct check_options {
    check_action action = check_action::run;
    bool list_all = true;              // --list without a role: both roles
    role who = role::module;
    std::vector<std::string> only;     // --only: ids or id prefixes; empty: every case
    bool strict = false;               // every WARN counts as a FAIL
    std::string junit;                 // --junit FILE; empty: none
    double scale = 1.0;                // --timeout-scale
    int jobs = 0;                      // --jobs; 0: chosen by the role and the machine
    bool verbose = false;              // -v
    std::vector<std::string> command;  // COMMAND ARG...
};

// Parses argv. Returns false after printing what is wrong (and a pointer to
// --help) on standard error: a usage error.
bool parse_check_options(int argc, char *argv[], check_options *out);

void print_check_help();

// Whether `id` is selected by --only: equal to one of the entries, or
// beginning with one followed by a dot ("module.compute" and
// "module.compute." select "module.compute.chunk", not "module.computer").
bool case_selected(const check_options &o, const std::string &id);
