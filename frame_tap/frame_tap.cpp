// frame_tap: sits between control_app and comp_module, forwards what each
// writes to the other unchanged, and lists the frames as they pass (see
// tap_loop.cpp for how it forwards, listing.h for the lines, record.h for
// the record it can write and list again offline).

#include "process.h"
#include "options.h"
#include "record.h"
#include "tap_loop.h"

int main(int argc, char *argv[])
{
    tap_options options;
    if (!parse_options(argc, argv, &options)) {
        return EXIT_USAGE;
    }
    switch (options.action) {
    case tap_action::help:
        print_help();
        return 0;
    case tap_action::version:
        print_version();
        return 0;
    case tap_action::dump:
        process_open_standard_descriptors();
        return record_dump(options.dump_path, options.mode);
    case tap_action::run:
        break;
    }
    process_open_standard_descriptors();
    process_ignore_sigpipe();
    return run_tap(options);
}
