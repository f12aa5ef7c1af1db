// The README's "Installing" examples, run as written wherever they need no
// root: `build` is the programs' own build of the suite, `~` a home folder
// of the test's own. The ~/.local install puts the files the README lists
// there, man finds the pages once ~/.local/bin is on PATH, and the removal
// takes them away again; cpack makes the .deb the
// README names and lintian accepts it. The examples with sudo and the
// configure and build steps are left out (the suite's build stands in for
// the latter).

#include <unistd.h>

#include <gtest/gtest.h>

#include "install_fixture.h"

namespace {

using namespace install_test;

TEST(ReadmeExamples, InstallingRunsAsWritten)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const std::string home = dir.path + "/home";
    const std::string work = dir.path + "/work";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(symlink(BUILD_DIR.c_str(), (work + "/build").c_str()), 0);
    const command_result arch = run_tool({"dpkg", "--print-architecture"});
    const std::string deb = BUILD_DIR + "/" + PACKAGE + "_" + VERSION + "_" + arch.out.substr(0, arch.out.find('\n')) + ".deb";
    unlink(deb.c_str());

    const std::string local = home + "/.local";
    const std::vector<std::string> listed = readme_file_list(install_route::cmake_install);
    bool installed = false, removed = false, packaged = false, checked = false;
    for (const std::string &line : shell_lines(installing_section())) {
        if (!install_example_runs(line)) {
            continue;
        }
        SCOPED_TRACE(line);
        const command_result r = run_tool({"sh", "-c", line}, work, {"HOME=" + home});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        if (line.rfind("cmake --install build", 0) == 0 && line.find("~/.local") != std::string::npos) {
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
        << "the README's install, removal, packaging or lintian example is missing";
}

} // namespace
