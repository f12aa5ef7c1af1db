// The README's examples, run as written wherever that is safe inside the
// suite: every test selection of the test command (checked with ctest -N,
// which lists what a selection runs), the dry run of the dependency script,
// make-fifos.sh (on private paths instead of the shared default ones), the
// three programs' --help and --version, and the example of frame_tap: the
// module behind the tap, control_app in front of it and the dumps of the
// record, each line as written but on private pipes. Examples that start
// tmux, the test command itself, a build, the programs on the default pipes
// or anything as root are never run here, and the install recipes of
// docs/install.md (the README's "Installing" shows some of them) are run by
// the install suite (install.ReadmeExamples) on a build and a home folder of
// its own; every command line of the README's shell blocks
// must be one or the other, so that a new example cannot go unchecked by
// accident.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "command_run.h"
#include "fifo_dir.h"
#include "flush_handshake.h"
#include "readme_text.h"
#include "xvfb.h"

namespace {

const std::string SOURCE_DIR = TEST_SOURCE_DIR;
const std::string BINARY_DIR = TEST_BINARY_DIR;

std::string readme()
{
    return read_text_file(SOURCE_DIR + "/README.md");
}

// The README and the pages of docs/, as (path, text).
std::vector<std::pair<std::string, std::string>> pages()
{
    std::vector<std::pair<std::string, std::string>> all = {{SOURCE_DIR + "/README.md", readme()}};
    for (const auto &entry : std::filesystem::directory_iterator(SOURCE_DIR + "/docs")) {
        if (entry.path().extension() == ".md") {
            all.emplace_back(entry.path().string(), read_text_file(entry.path().string()));
        }
    }
    return all;
}

command_result run(const std::vector<std::string> &argv, int timeout_ms = 60000)
{
    command_options options;
    options.timeout_ms = timeout_ms;
    return run_command(argv, options);
}

// The ctest selection of a test.sh line: the argument after -R, without
// its shell quotes; empty when the line selects nothing.
std::string selection_of(const std::string &line)
{
    const size_t script = line.find("test.sh");
    if (script == std::string::npos) {
        return "";
    }
    const size_t r = line.find(" -R ", script);
    if (r == std::string::npos) {
        return "";
    }
    size_t at = line.find_first_not_of(' ', r + 4);
    if (at == std::string::npos) {
        return "";
    }
    const char quote = line[at];
    if (quote == '\'' || quote == '"') {
        const size_t close = line.find(quote, at + 1);
        return close == std::string::npos ? "" : line.substr(at + 1, close - at - 1);
    }
    const size_t stop = line.find_first_of(" \t`", at);
    return line.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
}

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Test names that ctest -N lists for `regex` in this build.
std::vector<std::string> tests_selected(const std::string &regex)
{
    const command_result r = run({"ctest", "--test-dir", BINARY_DIR, "-N", "-R", regex});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    // Lines such as "  Test  #12: common.Suite.Test".
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t test = line.find("Test");
        const size_t hash = line.find(": ");
        if (test == std::string::npos || hash == std::string::npos || line.find('#') > hash ||
            line.find_first_not_of(' ') != test) {
            continue;
        }
        std::string name = line.substr(hash + 2);
        name = name.substr(0, name.find(' '));
        names.push_back(name);
    }
    return names;
}

// Examples that are not run here, and why.
bool never_run_here(const std::string &line)
{
    static const std::vector<std::string> prefixes = {
        "bash scripts/run.sh",          // tmux and a display
        "RUN_TAP=1 bash scripts/run.sh", // the same, with the tap
        "bash scripts/test.sh",         // the test command itself (its -R selections are checked)
        "bash scripts/fuzz.sh",         // minutes of fuzzing
        "bash scripts/make-picture.sh", // a whole picture
        "cmake ",                       // a build
        "bash bench/",                  // benchmarks: minutes of whole pictures
        "TAP=",                         // the same, with the tap
        "FLOOR=",                       // the same, with the floor (and LOAD= busy loops)
        "LOAD=",
        "build/bin/receive_bench",      // timings, for reading
        "build/bin/comp_module_bench",
    };
    for (const std::string &p : prefixes) {
        if (starts_with(line, p)) {
            return true;
        }
    }
    return line == "bash scripts/install-deps.sh"      // installs packages
           || line.find("sudo ") != std::string::npos // changes the system
           || (starts_with(line, "mkfifo ") && line.find("/tmp/computational_module") != std::string::npos) // the shared pipes
           || line == "build/bin/comp_module" || line == "build/bin/control_app"; // the programs on the default pipes
}

// The lines of the tap's example: the module's pipes, the module and the
// tap on them, the dumps of the record.
bool tap_example(const std::string &line)
{
    return line.find("/tmp/m.in") != std::string::npos || starts_with(line, "build/bin/frame_tap --dump ");
}

bool run_here(const std::string &line)
{
    if (line == "bash scripts/install-deps.sh --dry-run" || starts_with(line, "bash scripts/make-fifos.sh") ||
        tap_example(line)) {
        return true;
    }
    for (const char *program : {"comp_module", "control_app", "frame_tap"}) {
        for (const char *option : {"-h", "--help", "--version"}) {
            if (line == std::string("build/bin/") + program + " " + option) {
                return true;
            }
        }
    }
    return false;
}

// In the README and docs/.
TEST(ReadmeExamples, EveryShellExampleIsRunHereOrKnownNotToBe)
{
    // The install page's recipes, which the README's "Installing" section
    // shows in part.
    const std::vector<std::string> installing = shell_lines(markdown_section(read_text_file(SOURCE_DIR + "/docs/install.md"), "Installing"));
    ASSERT_FALSE(shell_lines(readme()).empty()) << "no shell examples found in README.md";
    for (const auto &[page, text] : pages()) {
        for (const std::string &line : shell_lines(text)) {
            const bool run_by_install_suite =
                std::find(installing.begin(), installing.end(), line) != installing.end() && install_example_runs(line);
            EXPECT_TRUE(never_run_here(line) || run_here(line) || run_by_install_suite)
                << page << ": example that no test runs nor knows to leave alone: " << line;
        }
    }
}

// Every selection in the README and docs/, in their shell blocks and in
// their text: it selects tests, and when it names a folder ('^e2e\.'), only
// that folder's.
TEST(ReadmeExamples, TestSelectionsSelectWhatTheySay)
{
    std::vector<std::string> selections;
    for (const auto &[page, text] : pages()) {
        for (size_t at = text.find("test.sh"); at != std::string::npos; at = text.find("test.sh", at + 1)) {
            const size_t end = text.find_first_of("`\n", at);
            const std::string sel =
                selection_of(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (!sel.empty()) {
                selections.push_back(sel);
            }
        }
    }
    ASSERT_FALSE(selections.empty()) << "README.md and docs/ show no test selection";
    for (const std::string &sel : selections) {
        SCOPED_TRACE("-R " + sel);
        const std::vector<std::string> names = tests_selected(sel);
        EXPECT_FALSE(names.empty()) << "selects no test";
        // A folder: ^name\. selects that folder's tests only.
        if (sel.size() > 3 && sel.front() == '^' && sel.compare(sel.size() - 2, 2, "\\.") == 0) {
            const std::string folder = sel.substr(1, sel.size() - 3);
            for (const std::string &n : names) {
                EXPECT_TRUE(starts_with(n, folder + ".")) << n;
            }
        }
    }
}

// The folder prefixes the README names cover every test of the build.
TEST(ReadmeExamples, EveryTestHasTheNameOfItsFolder)
{
    const std::vector<std::string> all = tests_selected(".");
    ASSERT_FALSE(all.empty());
    for (const std::string &n : all) {
        bool prefixed = false;
        for (const char *folder :
             {"common.", "comp_module.", "control_app.", "e2e.", "frame_tap.", "install.", "peer_check.", "scripts."}) {
            prefixed = prefixed || starts_with(n, folder);
        }
        EXPECT_TRUE(prefixed) << n;
    }
}

TEST(ReadmeExamples, DependencyDryRunFindsEverythingInstalled)
{
    const command_result r = run({"bash", SOURCE_DIR + "/scripts/install-deps.sh", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// make-fifos.sh as the README shows it, on private paths.
TEST(ReadmeExamples, MakeFifosMakesPrivatePipes)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const std::string in = dir.file("computational_module.in");
    const std::string out = dir.file("computational_module.out");
    const command_result r = run({"bash", SOURCE_DIR + "/scripts/make-fifos.sh", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &p : {in, out}) {
        struct stat st;
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
}

TEST(ReadmeExamples, HelpAndVersionOfEveryProgram)
{
    for (const char *program : {"comp_module", "control_app", "frame_tap"}) {
        SCOPED_TRACE(program);
        const std::string path = BINARY_DIR + "/bin/" + program;
        const command_result help = run({path, "--help"}, 10000);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_NE(help.out.find("Usage: " + std::string(program)), std::string::npos) << help.out;
        const command_result version = run({path, "--version"}, 10000);
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.out, std::string(program) + " " TEST_RELEASE_VERSION "\n");
    }
}

std::string without_cr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The words of a README line, run from anywhere: the build's and the
// source's folders in front of its paths, and the shared pipes and the
// record in the private folder `dir`.
std::vector<std::string> private_words(std::string line, const fifo_dir &dir)
{
    const std::pair<std::string, std::string> swaps[] = {
        {"build/bin/", BINARY_DIR + "/bin/"},
        {"bash scripts/", "bash " + SOURCE_DIR + "/scripts/"},
        {"/tmp/computational_module.in", dir.file("computational_module.in")},
        {"/tmp/computational_module.out", dir.file("computational_module.out")},
        {"/tmp/m.in", dir.file("m.in")},
        {"/tmp/m.out", dir.file("m.out")},
        {"build/talk.rec", dir.file("talk.rec")},
    };
    for (const auto &[from, to] : swaps) {
        for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size())) {
            line.replace(at, from.size(), to);
        }
    }
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The tap's example as the README gives it, on private pipes: the module
// behind the tap, control_app on (private copies of) its default pipes in
// front of it, "s" and "g" typed; the tap lists the dialogue, and the
// record's dumps list it again.
TEST(ReadmeExamples, TapExampleRunsOnPrivatePipes)
{
    ASSERT_FALSE(xvfb_display().empty());
    std::vector<std::string> lines;
    for (const std::string &line : shell_lines(readme())) {
        if (tap_example(line)) {
            lines.push_back(line);
        }
    }
    ASSERT_GE(lines.size(), 4u) << "the README shows no example of the tap";
    ASSERT_TRUE(starts_with(lines[0], "bash scripts/make-fifos.sh ")) << lines[0];
    ASSERT_TRUE(starts_with(lines[1], "build/bin/comp_module ")) << lines[1];
    ASSERT_TRUE(starts_with(lines[2], "build/bin/frame_tap ")) << lines[2];

    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    // The default pipes, which the README makes before, on private paths too.
    const command_result defaults = run(private_words(
        "bash scripts/make-fifos.sh /tmp/computational_module.in /tmp/computational_module.out", dir));
    ASSERT_EQ(defaults.status, 0) << defaults.err;
    const command_result made = run(private_words(lines[0], dir));
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char *name : {"m.in", "m.out"}) {
        struct stat st;
        ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISFIFO(st.st_mode) && (st.st_mode & 0777) == 0600) << name;
    }

    child_process module(private_words(lines[1], dir));
    child_process tap(private_words(lines[2], dir));
    child_process app(
        {BINARY_DIR + "/bin/control_app", dir.file("computational_module.out"), dir.file("computational_module.in")});
    ASSERT_TRUE(module.wait_for_stderr("INFO: Create thread 'Alarm' OK", 10000)) << module.stderr_text();
    ASSERT_TRUE(app.wait_for_stderr("INFO: Create thread 'Pipe In' OK", 10000)) << app.stderr_text();
    // Both receivers throw away what arrives during their start-up flush:
    // the handshake returns once both are past it. What is listed after it
    // answers the keys.
    const handshake_result h = handshake_through_module(dir.file("computational_module.in"), app, 10000);
    ASSERT_TRUE(h.ok) << h.error << "\n" << app.stderr_text() << tap.stderr_text();
    ASSERT_TRUE(tap.wait_for_stdout(" mod>app MSG_OK", 5000)) << tap.stdout_text();
    const size_t listed_from = tap.stdout_text().size();
    const auto listed = [&](const std::string &what) { return tap.wait_for_stdout(what, 5000, listed_from); };
    ASSERT_TRUE(app.send_keys("s"));
    EXPECT_TRUE(listed(" app>mod MSG_SET_COMPUTE c_re=-0.40000000000000002 ")) << tap.stdout_text();
    EXPECT_TRUE(listed(" mod>app MSG_OK")) << tap.stdout_text();
    ASSERT_TRUE(app.send_keys("g"));
    EXPECT_TRUE(listed(" mod>app MSG_VERSION 1.0.1")) << tap.stdout_text();
    ASSERT_TRUE(app.send_keys("q"));
    EXPECT_EQ(app.wait_exit(5000), 0) << app.stderr_text();
    ASSERT_TRUE(module.send_keys("q"));
    EXPECT_EQ(module.wait_exit(5000), 0) << module.stderr_text();
    ASSERT_TRUE(tap.signal(SIGINT));
    ASSERT_EQ(tap.wait_exit(5000), 0) << tap.stderr_text();

    const std::string live = without_cr(tap.stdout_text());
    for (size_t i = 3; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const command_result dump = run(private_words(lines[i], dir));
        EXPECT_EQ(dump.status, 0) << dump.err;
        // Without a picture there are no counts: every data mode lists the same.
        EXPECT_EQ(without_cr(dump.out), live);
    }
}

// The log texts of the programs: every string literal of their sources
// (adjacent literals joined, as the compiler joins them) that opens with a
// level word.
std::vector<std::string> program_log_formats()
{
    std::vector<std::string> formats;
    for (const char *folder : {"common", "comp_module", "control_app", "frame_tap"}) {
        for (const auto &entry : std::filesystem::directory_iterator(SOURCE_DIR + "/" + folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") {
                continue;
            }
            const std::string code = read_text_file(entry.path().string());
            std::string literal;
            bool joined = false; // the literal goes on in the next one
            for (size_t at = 0; at < code.size(); ++at) {
                const char ch = code[at];
                if (ch == '\'' && at + 2 < code.size()) { // a character literal, '"' among them
                    at = code.find('\'', at + (code[at + 1] == '\\' ? 3 : 2));
                    if (at == std::string::npos) {
                        break;
                    }
                    continue;
                }
                if (ch == '/' && at + 1 < code.size() && code[at + 1] == '/') {
                    at = code.find('\n', at);
                    if (at == std::string::npos) {
                        break;
                    }
                    continue;
                }
                if (ch == '"') {
                    if (!joined) {
                        literal.clear();
                    }
                    for (++at; at < code.size() && code[at] != '"'; ++at) {
                        if (code[at] == '\\' && at + 1 < code.size()) {
                            const char e = code[++at];
                            literal += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                        } else {
                            literal += code[at];
                        }
                    }
                    joined = true;
                    continue;
                }
                if (ch == ' ' || ch == '\n' || ch == '\t') {
                    continue;
                }
                if (joined) {
                    for (const char *level : {"INFO: ", "WARN: ", "ERROR: ", "DEBUG"}) {
                        if (starts_with(literal, level)) {
                            formats.push_back(literal);
                        }
                    }
                }
                joined = false;
            }
        }
    }
    return formats;
}

// A printf format as a sequence to match a line against: each byte of
// text stands for itself, each conversion (ANY) for any run of bytes; the
// line end and blanks before it do not count. Matched by hand, not with
// std::regex, whose libstdc++ code warns under ASan with -Werror.
constexpr int ANY = -1;

std::vector<int> line_pattern(std::string format)
{
    while (!format.empty() && (format.back() == '\n' || format.back() == ' ')) {
        format.pop_back();
    }
    std::vector<int> pattern;
    for (size_t i = 0; i < format.size(); ++i) {
        const char ch = format[i];
        if (ch == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            pattern.push_back('%');
            ++i;
        } else if (ch == '%') {
            const size_t end = format.find_first_of("diouxXcspf", i + 1);
            i = end == std::string::npos ? format.size() : end;
            pattern.push_back(ANY);
        } else {
            pattern.push_back(static_cast<unsigned char>(ch));
        }
    }
    return pattern;
}

// Whether `line` is a line printed with `format`, or, when `open_end`, the
// start of one. Walks the line keeping every place in the pattern the bytes
// so far can have led to.
bool printed_with(const std::string &format, const std::string &line, bool open_end)
{
    const std::vector<int> pattern = line_pattern(format);
    std::vector<bool> at(pattern.size() + 1, false);
    const auto close = [&](std::vector<bool> &places) {
        for (size_t i = 0; i < pattern.size(); ++i) {
            if (places[i] && pattern[i] == ANY) {
                places[i + 1] = true; // a conversion may stand for nothing
            }
        }
    };
    at[0] = true;
    close(at);
    for (const char ch : line) {
        std::vector<bool> next(pattern.size() + 1, false);
        for (size_t i = 0; i < pattern.size(); ++i) {
            if (!at[i]) {
                continue;
            }
            if (pattern[i] == ANY) {
                next[i] = true;
            } else if (pattern[i] == static_cast<unsigned char>(ch)) {
                next[i + 1] = true;
            }
        }
        close(next);
        at = std::move(next);
    }
    if (open_end) {
        return std::find(at.begin(), at.end(), true) != at.end();
    }
    return at[pattern.size()];
}

// The log lines quoted in `text`: a double quote or backtick, a level
// ("INFO", "WARN", "ERROR" or "DEBUG") and the rest up to the next double
// quote or backtick on the same line.
constexpr const char *LEVELS[] = {"INFO", "WARN", "ERROR", "DEBUG"};

std::vector<std::string> quoted_log_lines(const std::string &text)
{
    std::vector<std::string> quoted;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"' && text[i] != '`') {
            continue;
        }
        const size_t from = i + 1;
        const bool level = std::any_of(std::begin(LEVELS), std::end(LEVELS), [&](const char *l) {
            return text.compare(from, std::strlen(l), l) == 0;
        });
        if (!level) {
            continue;
        }
        const size_t end = text.find_first_of("\"`\n", from);
        if (end == std::string::npos || text[end] == '\n') {
            continue;
        }
        quoted.push_back(text.substr(from, end - from));
        i = end;
    }
    return quoted;
}

// Every log line the README and docs/ quote, in double quotes or backticks,
// is one the programs print: it matches one of their formats, each
// conversion standing for any value. A value in the quote may be a
// placeholder (N, PATH); a closing "…" stands for the rest of the line.
TEST(ReadmeExamples, QuotedLogLinesAreLinesTheProgramsPrint)
{
    const std::vector<std::string> formats = program_log_formats();
    ASSERT_GT(formats.size(), 20u) << "the programs' log formats were not found";
    size_t checked = 0;
    for (const auto &[page, text] : pages()) {
        for (const std::string &quote : quoted_log_lines(text)) {
            std::string line = quote;
            bool open_end = false;
            for (const std::string ellipsis : {"…", "..."}) {
                if (line.size() >= ellipsis.size() && line.compare(line.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
                    line.erase(line.size() - ellipsis.size());
                    open_end = true;
                }
            }
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            const bool printed = std::any_of(formats.begin(), formats.end(),
                                             [&](const std::string &f) { return printed_with(f, line, open_end); });
            EXPECT_TRUE(printed) << page << ": \"" << quote << "\" is no line the programs print";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

} // namespace
