#pragma once
// One case of the conformance check: its id, what it checks, and what one
// run of it found.
//
// A case runs the peer afresh (session.h), plays the other program against
// it and reports what it saw as findings. A finding is one of the statuses
// below; the case's status is its most severe finding, and its line says
// what that finding saw.

#include <string>
#include <vector>

struct case_run;

enum class role {
    module, // the peer is a comp_module; peer_check plays the control application
    app,    // the peer is a control_app; peer_check plays the module
};

// In order of severity: a case takes the most severe of its findings.
enum class verdict {
    pass, // the peer did what the protocol requires
    info, // behaviour the protocol leaves open, or a choice beyond it, as observed
    skip, // a precondition of the case failed: nothing was checked
    warn, // only a log text, a line order or a timing differs
    fail, // wire bytes, the window or the exit status differ
};

// "PASS", "INFO", "SKIP", "WARN" or "FAIL".
const char *verdict_name(verdict v);

struct finding {
    verdict status = verdict::pass;
    std::string seen;     // one line: what was seen
    std::string expected; // for WARN and FAIL: what the protocol wants (may span lines)
    std::string observed; // and what came instead
};

struct case_result {
    finding worst;                  // the finding that gives the case its status and its line
    std::vector<finding> findings;  // every finding, in the order they were made
    std::string transcript;         // the frames exchanged, as frame_tap lists them (-v)
    long long ms = 0;               // how long the case took
    bool unstartable = false;       // the command could not be executed at all
};

struct check_case {
    const char *id;          // "module.version.reply": role, group, name
    const char *description; // one line
    void (*run)(case_run &run);
};

// The cases of one role, in the order they run and are listed.
const std::vector<check_case> &module_cases();
const std::vector<check_case> &app_cases();
const std::vector<check_case> &cases_of(role r);

// "module.version" of "module.version.reply".
std::string case_group(const std::string &id);
