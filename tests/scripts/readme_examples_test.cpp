// The README's examples, run as written wherever that is safe inside the
// suite: every test selection of the test command (checked with ctest -N,
// which lists what a selection runs), the dry run of the dependency script,
// make-fifos.sh (on private paths instead of the shared default ones) and
// both programs' --help and --version. Examples that start tmux, the test
// command itself, a build or the programs on the default pipes are never
// run here; every command line of the README's shell blocks must be one or
// the other, so that a new example cannot go unchecked by accident.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fifo_dir.h"

namespace {

const std::string SOURCE_DIR = TEST_SOURCE_DIR;
const std::string BINARY_DIR = TEST_BINARY_DIR;

std::string readme()
{
    std::ifstream in(SOURCE_DIR + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The command lines of the README's ```sh blocks, comments stripped.
std::vector<std::string> shell_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            in_block = !in_block && line == "```sh";
            continue;
        }
        if (!in_block) {
            continue;
        }
        const size_t hash = line.find(" #");
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

struct run_result {
    int status;
    std::string out;
    std::string err;
};

run_result run(const std::vector<std::string> &argv, int timeout_ms = 60000)
{
    child_options options;
    options.controlling_terminal = false;
    child_process proc(argv, options);
    const int status = proc.wait_exit(timeout_ms);
    return {status, proc.stdout_text(), proc.stderr_text()};
}

// The ctest selection of a test.sh line: the argument after -R, without
// its shell quotes; empty when the line selects nothing.
std::string selection_of(const std::string &line)
{
    static const std::regex with_r(R"re(test\.sh\b.*\s-R\s+('([^']*)'|"([^"]*)"|(\S+)))re");
    std::smatch m;
    if (!std::regex_search(line, m, with_r)) {
        return "";
    }
    for (int g = 2; g <= 4; ++g) {
        if (m[g].matched) {
            return m[g].str();
        }
    }
    return "";
}

// Test names that ctest -N lists for `regex` in this build.
std::vector<std::string> tests_selected(const std::string &regex)
{
    const run_result r = run({"ctest", "--test-dir", BINARY_DIR, "-N", "-R", regex});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    static const std::regex listed(R"(^\s*Test\s+#\d+: (\S+))");
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, listed)) {
            names.push_back(m[1].str());
        }
    }
    return names;
}

// Examples that are not run here, and why.
bool never_run_here(const std::string &line)
{
    static const std::vector<std::regex> kinds = {
        std::regex(R"(^bash scripts/run\.sh)"),        // tmux and a display
        std::regex(R"(^bash scripts/test\.sh)"),       // the test command itself (its -R selections are checked)
        std::regex(R"(^bash scripts/fuzz\.sh)"),       // minutes of fuzzing
        std::regex(R"(^bash scripts/make-picture\.sh)"), // a whole picture
        std::regex(R"(^cmake )"),                      // a build
        std::regex(R"(^mkfifo .*/tmp/computational_module)"), // the shared default pipes
        std::regex(R"(^build/bin/(comp_module|control_app)$)"), // the programs on the default pipes
        std::regex(R"(^bash scripts/install-deps\.sh$)"), // installs packages
    };
    for (const std::regex &k : kinds) {
        if (std::regex_search(line, k)) {
            return true;
        }
    }
    return false;
}

TEST(ReadmeExamples, EveryShellExampleIsRunHereOrKnownNotToBe)
{
    const std::vector<std::string> lines = shell_lines(readme());
    ASSERT_FALSE(lines.empty()) << "no shell examples found in README.md";
    static const std::regex run_here(
        R"(^(bash scripts/install-deps\.sh --dry-run|bash scripts/make-fifos\.sh|build/bin/(comp_module|control_app) (-h|--help|--version)))");
    for (const std::string &line : lines) {
        EXPECT_TRUE(never_run_here(line) || std::regex_search(line, run_here))
            << "README example that this test neither runs nor knows to leave alone: " << line;
    }
}

// Every selection in the README, in its shell blocks and in its text: it
// selects tests, and when it names a folder ('^e2e\.'), only that folder's.
TEST(ReadmeExamples, TestSelectionsSelectWhatTheySay)
{
    const std::string text = readme();
    std::vector<std::string> selections;
    static const std::regex any_test_sh(R"(test\.sh[^`\n]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), any_test_sh); it != std::sregex_iterator(); ++it) {
        const std::string sel = selection_of(it->str());
        if (!sel.empty()) {
            selections.push_back(sel);
        }
    }
    ASSERT_FALSE(selections.empty()) << "README.md shows no test selection";
    static const std::regex folder(R"(^\^([a-z_]+)\\\.$)");
    for (const std::string &sel : selections) {
        SCOPED_TRACE("-R " + sel);
        const std::vector<std::string> names = tests_selected(sel);
        EXPECT_FALSE(names.empty()) << "selects no test";
        std::smatch m;
        if (std::regex_match(sel, m, folder)) {
            for (const std::string &n : names) {
                EXPECT_EQ(n.rfind(m[1].str() + ".", 0), 0u) << n;
            }
        }
    }
}

// The folder prefixes the README names cover every test of the build.
TEST(ReadmeExamples, EveryTestHasTheNameOfItsFolder)
{
    const std::vector<std::string> all = tests_selected(".");
    ASSERT_FALSE(all.empty());
    static const std::regex prefixed(R"(^(common|comp_module|control_app|e2e|scripts)\.)");
    for (const std::string &n : all) {
        EXPECT_TRUE(std::regex_search(n, prefixed)) << n;
    }
}

TEST(ReadmeExamples, DependencyDryRunFindsEverythingInstalled)
{
    const run_result r = run({"bash", SOURCE_DIR + "/scripts/install-deps.sh", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// make-fifos.sh as the README shows it, on private paths.
TEST(ReadmeExamples, MakeFifosMakesPrivatePipes)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const std::string in = dir.file("computational_module.in");
    const std::string out = dir.file("computational_module.out");
    const run_result r = run({"bash", SOURCE_DIR + "/scripts/make-fifos.sh", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &p : {in, out}) {
        struct stat st;
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
}

TEST(ReadmeExamples, HelpAndVersionOfBothPrograms)
{
    for (const char *program : {"comp_module", "control_app"}) {
        SCOPED_TRACE(program);
        const std::string path = BINARY_DIR + "/bin/" + program;
        const run_result help = run({path, "--help"}, 10000);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_NE(help.out.find("Usage: " + std::string(program)), std::string::npos) << help.out;
        const run_result version = run({path, "--version"}, 10000);
        EXPECT_EQ(version.status, 0) << version.err;
        std::string out = version.out;
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end()); // the pty's newline translation
        EXPECT_EQ(out, std::string(program) + " 1.0.1\n");
    }
}

} // namespace
