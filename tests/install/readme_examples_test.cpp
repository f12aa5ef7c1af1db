// The install recipes of docs/install.md, its "Installing" section (which
// the README's "Installing" section shows in part), run as written wherever they need no root: the
// recipes' build folder is the programs' own build of the suite, `~` a home
// folder of the test's own. The ~/.local install puts the files the page
// lists there, man finds the pages once ~/.local/bin is on PATH, and the
// removal takes them away again; cpack makes the .deb the page names and
// lintian accepts it. The examples with sudo and the configure and build
// steps are left out (the suite's build stands in for the latter).
//
// The recipes and the test command share one clone: each configures its
// build folder with what it needs, whatever another one configured before,
// in any order. That is checked with the real configure steps: the
// recipes' lines and the one that scripts/test.sh runs (taken from the
// script itself, which is run with a stand-in cmake that only notes it).

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "install_fixture.h"

namespace {

using namespace install_test;

// The folders that the page's recipes configure ("cmake -S . -B <folder>").
std::vector<std::string> recipe_folders(const std::vector<std::string> &lines)
{
    std::vector<std::string> folders;
    for (const std::string &line : lines) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        if (w.size() >= 5 && w[0] == "cmake" && w[1] == "-S" && w[3] == "-B" &&
            std::find(folders.begin(), folders.end(), w[4]) == folders.end()) {
            folders.push_back(w[4]);
        }
    }
    return folders;
}

TEST(ReadmeExamples, InstallingRunsAsWritten)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const std::string home = dir.path + "/home";
    const std::string work = dir.path + "/work";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    const std::vector<std::string> lines = shell_lines(installing_section());
    const std::vector<std::string> folders = recipe_folders(lines);
    ASSERT_FALSE(folders.empty()) << INSTALL_PAGE << " configures no build folder";
    for (const std::string &folder : folders) {
        ASSERT_EQ(symlink(BUILD_DIR.c_str(), (work + "/" + folder).c_str()), 0) << folder;
    }
    const command_result arch = run_tool({"dpkg", "--print-architecture"});
    const std::string deb = BUILD_DIR + "/" + PACKAGE + "_" + VERSION + "_" + arch.out.substr(0, arch.out.find('\n')) + ".deb";
    unlink(deb.c_str());

    const std::string local = home + "/.local";
    const std::vector<std::string> listed = readme_file_list(install_route::cmake_install);
    bool installed = false, removed = false, packaged = false, checked = false;
    for (const std::string &line : lines) {
        if (!install_example_runs(line)) {
            continue;
        }
        SCOPED_TRACE(line);
        const command_result r = run_tool({"sh", "-c", line}, work, {"HOME=" + home});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        if (line.rfind("cmake --install ", 0) == 0 && line.find("~/.local") != std::string::npos) {
            EXPECT_EQ(files_below(local), listed);
            // With ~/.local/bin on PATH, man finds the pages beside it.
            command_options man;
            man.env = {"HOME=" + home, "PATH=" + local + "/bin:/usr/bin:/bin"};
            man.unset_env = {"MANPATH"};
            for (const std::string &program : COMMANDS) {
                const command_result page = run_command({"man", "-w", program}, man);
                EXPECT_EQ(page.out, local + "/share/man/man1/" + program + ".1.gz\n") << page.err;
            }
            installed = true;
        } else if (line.find("install_manifest.txt") != std::string::npos) {
            ASSERT_TRUE(installed) << "removed before it was installed";
            EXPECT_EQ(files_below(local), std::vector<std::string>{});
            removed = true;
        } else if (line.find("cpack -G DEB") != std::string::npos) {
            EXPECT_EQ(access(deb.c_str(), F_OK), 0) << deb;
            packaged = true;
        } else if (line.rfind("lintian ", 0) == 0) {
            ASSERT_TRUE(packaged) << "lintian before the package was made";
            checked = true;
        }
    }
    // Every folder the install made is gone or empty.
    EXPECT_EQ(files_below(local), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(local + "/share/doc/julia-pipes"));
    EXPECT_TRUE(installed && removed && packaged && checked)
        << "the page's install, removal, packaging or lintian example is missing";
}

// What the README's "Installing" section shows is a recipe of the install
// page, where it is run.
TEST(ReadmeExamples, ReadmeShowsRecipesOfTheInstallPage)
{
    const std::vector<std::string> page = shell_lines(installing_section());
    const std::vector<std::string> readme =
        shell_lines(markdown_section(read_text_file(SOURCE_DIR + "/README.md"), "Installing"));
    ASSERT_FALSE(readme.empty()) << "the README's \"Installing\" section shows no command";
    for (const std::string &line : readme) {
        EXPECT_NE(std::find(page.begin(), page.end(), line), page.end()) << "not on " << INSTALL_PAGE << ": " << line;
    }
}

// The project's settings in the cache of a configured folder.
std::map<std::string, std::string> cached_settings(const std::string &folder)
{
    std::map<std::string, std::string> settings;
    std::ifstream cache(folder + "/CMakeCache.txt");
    for (std::string line; std::getline(cache, line);) {
        const size_t colon = line.find(':');
        const size_t equals = line.find('=', colon);
        if (colon == std::string::npos || equals == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, colon);
        if (name == "BUILD_TESTING" || name == "CMAKE_BUILD_TYPE" || name.rfind("JULIA_", 0) == 0) {
            settings[name] = line.substr(equals + 1);
        }
    }
    return settings;
}

// What a configure line asks for: the project's defaults, then its -D
// settings.
std::map<std::string, std::string> asked_settings(const std::vector<std::string> &args)
{
    std::map<std::string, std::string> settings = {{"BUILD_TESTING", "ON"},  {"CMAKE_BUILD_TYPE", "RelWithDebInfo"},
                                                   {"JULIA_WERROR", "OFF"},  {"JULIA_BUILD_BENCH", "OFF"},
                                                   {"JULIA_SANITIZE", ""},   {"JULIA_HARDENING", "ON"}};
    for (const std::string &arg : args) {
        const size_t equals = arg.find('=');
        if (arg.rfind("-D", 0) == 0 && equals != std::string::npos) {
            std::string name = arg.substr(2, equals - 2);
            name = name.substr(0, name.find(':'));
            if (settings.count(name)) {
                settings[name] = arg.substr(equals + 1);
            }
        }
    }
    return settings;
}

struct configure_step {
    std::string label;
    std::string folder;            // below the work folder
    std::vector<std::string> args; // after -S <source> -B <folder>
};

// The configure lines that scripts/test.sh --quick runs, from the script
// itself: run with a cmake and a ctest that only note their arguments.
std::vector<configure_step> test_script_configures(const fifo_dir &dir)
{
    const std::string fake = dir.path + "/fake-bin";
    const std::string notes = dir.path + "/cmake-calls";
    EXPECT_EQ(mkdir(fake.c_str(), 0700), 0);
    for (const char *tool : {"cmake", "ctest"}) {
        std::ofstream script(fake + "/" + tool);
        script << "#!/bin/sh\n[ \"$1\" = -S ] && printf '%s\\n' \"$@\" '--' >>'" << notes << "'\nexit 0\n";
        script.close();
        EXPECT_EQ(chmod((fake + "/" + tool).c_str(), 0755), 0);
    }
    const char *path = getenv("PATH");
    const command_result r = run_tool({"bash", SOURCE_DIR + "/scripts/test.sh", "--quick"}, "/",
                                      {"PATH=" + fake + ":" + (path ? path : "/usr/bin:/bin")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<configure_step> steps;
    std::ifstream in(notes);
    std::vector<std::string> args;
    for (std::string word; std::getline(in, word);) {
        if (word != "--") {
            args.push_back(word);
            continue;
        }
        // -S . -B <folder> settings...
        if (args.size() >= 4 && args[0] == "-S" && args[2] == "-B") {
            steps.push_back({"scripts/test.sh --quick", args[3], {args.begin() + 4, args.end()}});
        }
        args.clear();
    }
    EXPECT_FALSE(steps.empty()) << "scripts/test.sh --quick configured nothing:\n" << r.out;
    return steps;
}

// The README's recipes and the test command on one clone, in either order:
// after each configure step the folder it configured holds what that step
// gives, whatever an earlier step of another recipe left in it. (The
// test command after the install recipe once kept -DBUILD_TESTING=OFF and
// found no tests; the package recipe after the test command kept
// -DJULIA_WERROR=ON and the benchmarks.)
TEST(ReadmeExamples, RecipesConfigureTheirFoldersInAnyOrder)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    std::vector<configure_step> recipes;
    const std::string readme = read_text_file(SOURCE_DIR + "/README.md");
    for (const std::string &page : {readme, install_page()}) {
        for (const std::string &line : shell_lines(page)) {
            std::istringstream in(line);
            std::vector<std::string> w{std::istream_iterator<std::string>(in), {}};
            if (w.size() >= 5 && w[0] == "cmake" && w[1] == "-S" && w[2] == "." && w[3] == "-B") {
                recipes.push_back({line, w[4], {w.begin() + 5, w.end()}});
            }
        }
    }
    ASSERT_FALSE(recipes.empty());
    const std::vector<configure_step> test_script = test_script_configures(dir);
    ASSERT_FALSE(test_script.empty());

    std::vector<configure_step> order = test_script;
    order.insert(order.end(), recipes.begin(), recipes.end());
    order.insert(order.end(), test_script.begin(), test_script.end());
    order.insert(order.end(), recipes.begin(), recipes.end());
    const std::string work = dir.path + "/clone";
    for (const configure_step &step : order) {
        SCOPED_TRACE(step.label);
        const std::string folder = work + "/" + step.folder;
        std::vector<std::string> argv = {CMAKE, "-S", SOURCE_DIR, "-B", folder};
        argv.insert(argv.end(), step.args.begin(), step.args.end());
        const command_result r = run_tool(argv);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // What the step gives, it gets. A step that builds the programs
        // alone (to install or package them) gets the project's defaults
        // for everything else too: what it ships is built as a fresh
        // configure builds it.
        const std::map<std::string, std::string> asked = asked_settings(step.args);
        const std::map<std::string, std::string> cached = cached_settings(folder);
        const bool programs_alone = asked.at("BUILD_TESTING") == "OFF";
        // The test command's folder has its tests, whatever was there.
        if (step.label.find("test.sh") != std::string::npos) {
            EXPECT_EQ(cached.count("BUILD_TESTING") ? cached.at("BUILD_TESTING") : "", "ON") << "in " << step.folder;
        }
        for (const auto &[name, value] : asked) {
            const bool given = std::any_of(step.args.begin(), step.args.end(),
                                           [&](const std::string &a) { return a.rfind("-D" + name, 0) == 0; });
            if (given || programs_alone) {
                EXPECT_EQ(cached.count(name) ? cached.at(name) : "(not set)", value) << name << " in " << step.folder;
            }
        }
    }
}

} // namespace
