// The information options of both programs' command lines: -h, --help and
// --version print on standard output and exit 0 before anything is opened,
// and every other first argument, also one that starts with '-', is still
// the path of the pipe read from.
//
// Each program runs with a private empty folder as its working directory
// (through the shell, which then replaces itself with the program). The
// default pipes are fixed paths in /tmp that the tests must not touch: a
// program that reached for them would either fail on a missing one (status
// 100 and an error line) or wait in the open of an existing one (no exit
// within the bound), so a quick exit 0 with nothing on standard error shows
// that it did not.

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fifo_dir.h"
#include "terminal_attrs.h"
#include "xvfb.h"

namespace {

constexpr int EXIT_MS = 3000;

struct program {
    const char *name;
    const char *read_default;
    const char *write_default;
    std::vector<std::string> keys; // as the usage lists them
};

const program COMP_MODULE{"comp_module", "/tmp/computational_module.in", "/tmp/computational_module.out",
                          {"r", "a", "q"}};
const program CONTROL_APP{"control_app", "/tmp/computational_module.out", "/tmp/computational_module.in",
                          {"s", "1-5", "a", "g", "r", "c", "l", "p", "q"}};

// What the pseudo-terminal shows for `text`: every line end as "\r\n".
std::string on_terminal(const std::string &text)
{
    std::string shown;
    for (char ch : text) {
        shown += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    return shown;
}

bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// The names in `path`, without "." and "..".
std::vector<std::string> entries(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot read " << path;
        return names;
    }
    for (dirent *e = readdir(dir); e != nullptr; e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

struct cli_case {
    const program *prog;
    std::string arg;
};

void PrintTo(const cli_case &c, std::ostream *os)
{
    *os << c.prog->name << " " << c.arg;
}

std::string case_name(const cli_case &c)
{
    std::string name = std::string(c.prog->name) + "_";
    for (char ch : c.arg) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? std::string(1, ch) : std::string("_");
    }
    return name;
}

class CommandLineTest : public ::testing::TestWithParam<cli_case> {
protected:
    fifo_dir cwd{false, false}; // an empty folder
    std::unique_ptr<child_process> proc;
    bool had_defaults[2] = {};

    void SetUp() override
    {
        ASSERT_TRUE(cwd.ok());
        had_defaults[0] = exists("/tmp/computational_module.in");
        had_defaults[1] = exists("/tmp/computational_module.out");
    }

    // Runs the program with `args` in the empty folder and waits for its
    // exit: without a display, or with the test program's private X server
    // (control_app stops at once without one).
    int run(const std::vector<std::string> &args, bool with_display = false)
    {
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd.path,
                                         std::string(TEST_BIN_DIR "/") + GetParam().prog->name};
        argv.insert(argv.end(), args.begin(), args.end());
        child_options options;
        if (with_display) {
            EXPECT_FALSE(xvfb_display().empty());
        } else {
            options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
        }
        proc = std::make_unique<child_process>(argv, options);
        EXPECT_TRUE(proc->started());
        return proc->wait_exit(EXIT_MS);
    }

    // Nothing appeared in the folder or among the default pipes, and the
    // terminal is as it was.
    void expect_nothing_touched()
    {
        EXPECT_EQ(entries(cwd.path), std::vector<std::string>{});
        EXPECT_EQ(exists("/tmp/computational_module.in"), had_defaults[0]);
        EXPECT_EQ(exists("/tmp/computational_module.out"), had_defaults[1]);
        struct termios now;
        ASSERT_TRUE(proc->slave_termios(&now));
        EXPECT_TRUE(same_terminal(now, proc->initial_termios)) << "terminal attributes changed";
    }
};

class InformationOptionTest : public CommandLineTest {};

// Status 0 at once, nothing on standard error. --version prints exactly the
// name and the release version (the project's, not the protocol's version
// that the module reports in MSG_VERSION); the usage gives
// the command line, both default pipes, every key and the exit statuses.
TEST_P(InformationOptionTest, PrintsAndExitsWithoutOpeningAnything)
{
    const program &prog = *GetParam().prog;
    const int result = run({GetParam().arg});
    ASSERT_EQ(result, 0) << child_process::describe(result) << "\n" << proc->stderr_text();
    EXPECT_EQ(proc->stderr_text(), "");
    ASSERT_NO_FATAL_FAILURE(expect_nothing_touched());

    const std::string out = proc->stdout_text();
    if (GetParam().arg == "--version") {
        EXPECT_EQ(out, on_terminal(std::string(prog.name) + " " TEST_RELEASE_VERSION "\n"));
        return;
    }
    EXPECT_EQ(out.rfind(on_terminal(std::string("Usage: ") + prog.name + " [READ_PIPE [WRITE_PIPE]]\n"), 0), 0u)
        << out;
    EXPECT_NE(out.find("default " + std::string(prog.read_default) + "\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("default " + std::string(prog.write_default) + "\r\n"), std::string::npos) << out;
    EXPECT_LT(out.find(prog.read_default), out.find(prog.write_default)) << "the read side comes first";
    for (const std::string &k : prog.keys) {
        EXPECT_NE(out.find("\r\n  " + k + " "), std::string::npos) << "key " << k << " missing:\n" << out;
    }
    EXPECT_NE(out.find("\r\n  0 "), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n  100 "), std::string::npos) << out;
    EXPECT_NE(out.find("SIGABRT"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, InformationOptionTest,
                         ::testing::Values(cli_case{&COMP_MODULE, "-h"}, cli_case{&COMP_MODULE, "--help"},
                                           cli_case{&COMP_MODULE, "--version"}, cli_case{&CONTROL_APP, "-h"},
                                           cli_case{&CONTROL_APP, "--help"},
                                           cli_case{&CONTROL_APP, "--version"}),
                         [](const ::testing::TestParamInfo<cli_case> &info) { return case_name(info.param); });

class PathArgumentTest : public CommandLineTest {};

// Only the exact options are options: anything else is the read pipe's
// path, here one that does not exist, and the program fails on it as on any
// missing pipe. The write side is a missing path in the folder as well, so
// that no default pipe is opened.
TEST_P(PathArgumentTest, IsThePipeReadFrom)
{
    const int result = run({GetParam().arg, cwd.file("missing")}, true);
    ASSERT_EQ(result, 100) << child_process::describe(result) << "\n" << proc->stderr_text();
    EXPECT_EQ(proc->stderr_text(), "ERROR: Cannot open named pipe " + GetParam().arg + "\n");
    EXPECT_EQ(proc->stdout_text(), "");
    ASSERT_NO_FATAL_FAILURE(expect_nothing_touched());
}

INSTANTIATE_TEST_SUITE_P(Cases, PathArgumentTest,
                         ::testing::Values(cli_case{&COMP_MODULE, "-x"}, cli_case{&COMP_MODULE, "--helpme"},
                                           cli_case{&COMP_MODULE, "-help"}, cli_case{&COMP_MODULE, "--version=1"},
                                           cli_case{&CONTROL_APP, "-x"}, cli_case{&CONTROL_APP, "--helpme"},
                                           cli_case{&CONTROL_APP, "-H"}, cli_case{&CONTROL_APP, "--version "}),
                         [](const ::testing::TestParamInfo<cli_case> &info) { return case_name(info.param); });

} // namespace
