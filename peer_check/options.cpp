#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char USAGE[] =
    "Usage: peer_check module [OPTIONS] [--] COMMAND [ARG...]\n"
    "       peer_check app    [OPTIONS] [--] COMMAND [ARG...]\n"
    "       peer_check --list [module|app]\n";

const char HELP[] =
    "\n"
    "Checks a comp_module (module) or a control_app (app) against the protocol,\n"
    "case by case. For every case COMMAND runs afresh as\n"
    "  COMMAND ARG... READ_PIPE WRITE_PIPE\n"
    "on two new FIFOs in a private folder under $TMPDIR (or /tmp), with a\n"
    "pseudo-terminal for its keys; peer_check plays the other program on the\n"
    "pipes and types keys on the terminal, then ends it (q, SIGTERM, SIGKILL)\n"
    "and removes everything. For app it reads the window titled \"VOK SEM\" back\n"
    "from the X server: $DISPLAY, or a private Xvfb when DISPLAY is unset.\n"
    "\n"
    "Options:\n"
    "  --only ID       run only the case ID, or the cases whose id begins with\n"
    "                  ID and a dot (module.compute); may be repeated\n"
    "  --list          list the cases' ids and descriptions; nothing is run\n"
    "  --strict        count every WARN as a FAIL\n"
    "  --junit FILE    also write the results as JUnit XML to FILE\n"
    "  --timeout-scale F\n"
    "                  make every wait F times longer (slow machines,\n"
    "                  sanitizer builds); F > 0, default 1\n"
    "  --jobs N        run N cases side by side (default: up to 4)\n"
    "  -v              list the frames exchanged in each case\n"
    "  -h, --help      this text\n"
    "  --version       peer_check's version\n"
    "\n"
    "Each case's line: PASS as the protocol requires; FAIL the wire bytes, the\n"
    "window or the exit status differ; WARN only a log text, a line order or a\n"
    "timing differs; INFO behaviour the protocol leaves open, as observed;\n"
    "SKIP a precondition failed.\n"
    "\n"
    "Exit status:\n"
    "  0  no case failed\n"
    "  1  a case failed\n"
    "  2  a usage error\n"
    "  3  COMMAND cannot be started\n";

bool usage_error(const std::string &what)
{
    fprintf(stderr, "peer_check: %s\n%sTry 'peer_check --help'.\n", what.c_str(), USAGE);
    return false;
}

bool parse_role(const char *word, role *out)
{
    if (std::strcmp(word, "module") == 0) {
        *out = role::module;
        return true;
    }
    if (std::strcmp(word, "app") == 0) {
        *out = role::app;
        return true;
    }
    return false;
}

} // namespace

void print_check_help()
{
    fputs(USAGE, stdout);
    fputs(HELP, stdout);
}

bool parse_check_options(int argc, char *argv[], check_options *out)
{
    check_options o;
    bool have_role = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // Anything that follows "--" or the first word that is no option
        // (once the role is known) is COMMAND.
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-h" || a == "--help") {
            o.action = check_action::help;
            *out = o;
            return true;
        }
        if (a == "--version") {
            o.action = check_action::version;
            *out = o;
            return true;
        }
        if (a == "--list") {
            o.action = check_action::list;
            continue;
        }
        if (a == "--strict") {
            o.strict = true;
            continue;
        }
        if (a == "-v" || a == "--verbose") {
            o.verbose = true;
            continue;
        }
        // "--name value" or "--name=value".
        const size_t eq = a.find('=');
        const std::string name = eq == std::string::npos ? a : a.substr(0, eq);
        const bool joined = eq != std::string::npos;
        if (name == "--only" || name == "--junit" || name == "--timeout-scale" || name == "--jobs") {
            std::string value;
            if (joined) {
                value = a.substr(eq + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return usage_error(a + " needs a value");
            }
            if (name == "--only") {
                if (value.empty()) {
                    return usage_error("--only needs a case id or a prefix of ids");
                }
                o.only.push_back(value);
            } else if (name == "--junit") {
                if (value.empty()) {
                    return usage_error("--junit needs a file name");
                }
                o.junit = value;
            } else if (name == "--timeout-scale") {
                char *end = nullptr;
                o.scale = std::strtod(value.c_str(), &end);
                if (end == value.c_str() || *end != '\0' || !(o.scale > 0) || o.scale > 1000) {
                    return usage_error("--timeout-scale takes a number above 0, not '" + value + "'");
                }
            } else {
                char *end = nullptr;
                const long jobs = std::strtol(value.c_str(), &end, 10);
                if (end == value.c_str() || *end != '\0' || jobs < 1 || jobs > 64) {
                    return usage_error("--jobs takes a whole number from 1 to 64, not '" + value + "'");
                }
                o.jobs = static_cast<int>(jobs);
            }
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        }
        if (!have_role) {
            if (!parse_role(argv[i], &o.who)) {
                return usage_error("the first word is module or app, not '" + a + "'");
            }
            have_role = true;
            o.list_all = false;
            continue;
        }
        break; // COMMAND
    }
    for (; i < argc; ++i) {
        o.command.push_back(argv[i]);
    }
    if (o.action == check_action::list) {
        if (!o.command.empty()) {
            return usage_error("--list runs nothing: no COMMAND");
        }
        *out = o;
        return true;
    }
    if (!have_role) {
        return usage_error("module or app is missing");
    }
    if (o.command.empty()) {
        return usage_error("COMMAND is missing");
    }
    *out = o;
    return true;
}

bool case_selected(const check_options &o, const std::string &id)
{
    if (o.only.empty()) {
        return true;
    }
    for (const std::string &p : o.only) {
        if (id == p || (id.size() > p.size() && id.compare(0, p.size(), p) == 0 && id[p.size()] == '.') ||
            (!p.empty() && p.back() == '.' && id.compare(0, p.size(), p) == 0)) {
            return true;
        }
    }
    return false;
}
