#include "make_fifos_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include "command_run.h"
#include "fifo_dir.h"
#include "temp_path.h"
#include "text_util.h"

namespace {

// Runs the FIFO maker with `args` in `cwd`.
command_result make_fifos(const std::vector<std::string> &command, const std::vector<std::string> &args,
                          const std::string &cwd = "/")
{
    // The command goes first, so that an interpreter and its script stay ahead of the arguments
    // meant for the script.
    std::vector<std::string> argv = command;
    argv.insert(argv.end(), args.begin(), args.end());
    command_options options;
    options.cwd = cwd;
    options.timeout_ms = 20000;
    return run_command(argv, options);
}

std::string mode_of(const std::string &path)
{
    struct stat st;
    // lstat describes a link itself; stat would follow it and report the mode and owner of its
    // target.
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    char text[32];
    // The mask drops the file type bits and keeps the permission bits with set-id and sticky,
    // giving for example "fifo 600 uid 1000".
    snprintf(text, sizeof(text), "%s %o uid %u", S_ISFIFO(st.st_mode) ? "fifo" : S_ISLNK(st.st_mode) ? "link" : "other",
             static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid));
    return text;
}

} // namespace

void expect_make_fifos_behaviour(const std::vector<std::string> &command, const std::string &name)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const std::string kept = dir.make_fifo("kept");
    const std::string group = dir.make_fifo("group");
    // Unlike the mode given at creation, chmod is not filtered by the umask, so the group access
    // is really there.
    ASSERT_EQ(chmod(group.c_str(), 0660), 0);
    // Others may open these: the mode becomes 0600.
    const std::string open = dir.make_fifo("open");
    ASSERT_EQ(chmod(open.c_str(), 0666), 0);
    const std::string readable = dir.make_fifo("readable");
    ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
    const std::string writable = dir.make_fifo("writable");
    // Write access alone, without read, must also count as open to others.
    ASSERT_EQ(chmod(writable.c_str(), 0602), 0);
    const std::string file = dir.make_regular_file("file", "data");
    const std::string device = dir.file("device");
    ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
    // Only the name is set up here; the path stays missing until the command makes it.
    const std::string made = dir.file("made");

    struct path_case {
        std::string path;
        const char *reason; // nullptr: accepted
    };
    std::vector<path_case> cases = {
        {kept, nullptr},  {group, nullptr},          {made, nullptr},
        {open, nullptr},  {readable, nullptr},       {writable, nullptr},
        {file, "not a FIFO"}, {device, "not a FIFO"},
    };
    // Giving a file to another user takes root, so this case is left out for ordinary users.
    if (geteuid() == 0) {
        const std::string foreign = dir.make_fifo("foreign");
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({foreign, "owned by another user"});
    }
    std::vector<std::string> paths;
    std::vector<std::string> before;
    for (const path_case &c : cases) {
        paths.push_back(c.path);
        before.push_back(mode_of(c.path));
    }

    // One run gets every path, so each expected message also shows that an earlier refusal did not
    // stop the work.
    const command_result r = make_fifos(command, paths);
    // The regular file and the link to a device are refused for root and ordinary users alike,
    // hence 1 in both cases.
    EXPECT_EQ(r.status, 1) << r.err;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        if (cases[i].reason == nullptr) {
            EXPECT_EQ(r.err.find(cases[i].path + ":"), std::string::npos) << r.err;
            continue;
        }
        EXPECT_NE(r.err.find(name + ": ERROR: " + cases[i].path + ": " + cases[i].reason + ";"), std::string::npos)
            << r.err;
        EXPECT_EQ(mode_of(cases[i].path), before[i]) << "a refused path was changed";
    }
    EXPECT_EQ(mode_of(made), "fifo 600 uid " + std::to_string(geteuid()));
    // The indexes 0 and 1 rely on kept and group being the first two cases; a case put before them
    // would shift these comparisons.
    EXPECT_EQ(mode_of(kept), before[0]);
    EXPECT_EQ(mode_of(group), before[1]);
    const std::string own_private = "fifo 600 uid " + std::to_string(geteuid());
    // The second value is the old mode as the command prints it, with a leading zero, whereas
    // mode_of() prints the same kind of number without one.
    for (const auto &[path, was] : {std::pair{open, "0666"}, std::pair{readable, "0644"}, std::pair{writable, "0602"}}) {
        EXPECT_EQ(mode_of(path), own_private) << path;
        // One line says what changed.
        EXPECT_EQ(count_of(r.out, path), 1u) << r.out;
        EXPECT_NE(r.out.find(name + ": " + path + " exists (FIFO), kept; its mode " + was +
                             " let other users open it: set to 0600"),
                  std::string::npos)
            << r.out;
    }

    // Everything in place: a second run has nothing to do.
    const command_result again = make_fifos(command, {kept, group, made});
    EXPECT_EQ(again.status, 0) << again.err;
    // The whole output is compared, so an extra line about a mode would fail: group keeps 0660,
    // because access for the group is not access for others.
    EXPECT_EQ(again.out, name + ": " + kept + " exists (FIFO), kept\n" + name + ": " + group + " exists (FIFO), kept\n" +
                             name + ": " + made + " exists (FIFO), kept\n");
}

void expect_make_fifos_help(const std::vector<std::string> &command, const std::string &name)
{
    fifo_dir cwd(false, false); // an empty folder to run in
    ASSERT_TRUE(cwd.ok());
    for (const char *option : {"-h", "--help"}) {
        SCOPED_TRACE(option);
        const command_result r = make_fifos(command, {option}, cwd.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: " + name + " [PATH...]\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("/tmp/computational_module.in "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("/tmp/computational_module.out "), std::string::npos) << r.out;
        EXPECT_EQ(mode_of(cwd.file(option)), "missing");
    }

    // Any other argument that begins with '-' is no option and no path: the
    // usage goes to standard error and nothing is made, not even the paths
    // given before it (a typo such as --version must not leave a FIFO
    // named after it in the current folder).
    for (const char *wrong : {"--version", "-help", "-x", "-", "---"}) {
        SCOPED_TRACE(wrong);
        const command_result r = make_fifos(command, {"made-first", wrong, "made-after"}, cwd.path);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(name + ": ERROR: unknown option '" + wrong + "'", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nUsage: " + name + " [PATH...]\n"), std::string::npos) << r.err;
        EXPECT_EQ(files_in(cwd.path), std::vector<std::string>{});
    }

    // After "--" every argument is a path, options and "--" included.
    struct after_dashes {
        std::vector<std::string> args;
        std::vector<std::string> made; // sorted
    };
    const after_dashes cases[] = {
        {{"--", "--version"}, {"--version"}},
        {{"--", "-"}, {"-"}},
        {{"--", "-h", "--help"}, {"--help", "-h"}},
        {{"plain", "--", "--"}, {"--", "plain"}},
    };
    for (const after_dashes &c : cases) {
        fifo_dir here(false, false);
        ASSERT_TRUE(here.ok());
        SCOPED_TRACE(c.args.back());
        const command_result r = make_fifos(command, c.args, here.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(files_in(here.path), c.made) << r.out;
        for (const std::string &file : c.made) {
            EXPECT_EQ(mode_of(here.file(file)), "fifo 600 uid " + std::to_string(geteuid())) << file;
        }
    }
}
