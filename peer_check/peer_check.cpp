// peer_check: checks a comp_module or a control_app of anyone's making
// against the protocol, case by case (runner.h), playing the other program
// on the pipes (session.h).

#include <cstdio>
#include <string>

#include "child_process.h"
#include "options.h"
#include "process.h"
#include "runner.h"
#include "release.h"

namespace {

// A peer's sanitizer report fails its case (session.cpp); it is not
// printed again when its process object goes.
void reported_in_the_case(const std::string &) {}

} // namespace

int main(int argc, char *argv[])
{
    check_options options;
    if (!parse_check_options(argc, argv, &options)) {
        return 2;
    }
    switch (options.action) {
    case check_action::help:
        print_check_help();
        return 0;
    case check_action::version:
        printf("peer_check %s\n", release_version());
        return 0;
    case check_action::list:
        list_cases(options);
        return 0;
    case check_action::run:
        break;
    }
    process_open_standard_descriptors();
    process_ignore_sigpipe();
    child_sanitizer_report = reported_in_the_case;
    return run_checks(options);
}
