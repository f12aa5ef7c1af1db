// Configuring the project as others do: inside another project's build,
// where its tests, its packages and its build type are not its own to set
// and its benchmarks must still find their sources; for a system the
// benchmarks cannot run on, which is refused with a message that says why;
// and with a release version other than the protocol's, which every
// program then prints.

#include <gtest/gtest.h>

#include <fstream>

#include "install_fixture.h"

namespace {

using namespace install_test;

TEST(Configure, AsASubprojectOfAnotherBuild)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    {
        std::ofstream parent(dir.file("CMakeLists.txt"));
        parent << "cmake_minimum_required(VERSION 3.21)\n"
                  "project(parent LANGUAGES CXX)\n"
                  "include(CTest)\n"
                  "add_subdirectory(\""
               << SOURCE_DIR << "\" julia_pipes)\n";
    }
    const std::string build = dir.file("build");
    std::vector<std::string> configure = {CMAKE, "-S", dir.path, "-B", build, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"};
#if defined(__linux__)
    configure.push_back("-DJULIA_BUILD_BENCH=ON");
#endif
    const command_result r = run_tool(configure);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string cache = read_text_file(build + "/CMakeCache.txt");
    EXPECT_NE(cache.find("\nCMAKE_BUILD_TYPE:STRING=\n"), std::string::npos) << "the parent's build type was set";
    EXPECT_EQ(read_text_file(build + "/CPackConfig.cmake"), "") << "CPack configured for the parent";
    const command_result tests = run_tool({"ctest", "--test-dir", build, "-N"});
    EXPECT_EQ(tests.status, 0) << tests.err;
    EXPECT_NE(tests.out.find("Total Tests: 0"), std::string::npos) << tests.out;

    const command_result built = run_tool({CMAKE, "--build", build, "--target", "comp_module", "--parallel", "4"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const command_result version = run_tool({build + "/julia_pipes/bin/comp_module", "--version"});
    EXPECT_EQ(version.out, "comp_module " + VERSION + "\n") << version.err;
}

// The release version and the protocol's are both 1.0.1 in this tree: a
// copy of it with another release version shows which one a program prints.
TEST(Configure, EveryProgramPrintsTheReleaseVersionNotTheProtocols)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const std::string tree = dir.make_subdir("tree");
    for (const auto &entry : std::filesystem::directory_iterator(SOURCE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name != ".git" && name.rfind("build", 0) != 0) { // .gitignore: /build*/
            std::filesystem::copy(entry.path(), tree + "/" + name, std::filesystem::copy_options::recursive);
        }
    }
    const std::string release = "9.8.7";
    std::string top = read_text_file(tree + "/CMakeLists.txt");
    const std::string line = "\n  VERSION " + VERSION + "\n";
    const size_t at = top.find(line);
    ASSERT_NE(at, std::string::npos) << "no line \"  VERSION " << VERSION << "\" in project()";
    top.replace(at, line.size(), "\n  VERSION " + release + "\n");
    std::ofstream(tree + "/CMakeLists.txt") << top;

    const std::string build = dir.file("build");
    const command_result configured =
        run_tool({CMAKE, "-S", tree, "-B", build, "-DBUILD_TESTING=OFF", "-DCMAKE_BUILD_TYPE=Debug"});
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const command_result built =
        run_tool({CMAKE, "--build", build, "--target", "comp_module", "frame_tap", "--parallel", "8"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    for (const std::string program : {"comp_module", "frame_tap"}) {
        const command_result version = run_tool({build + "/bin/" + program, "--version"});
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.out, program + " " + release + "\n");
    }
}

TEST(Configure, RefusesTheBenchmarksOffLinux)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const command_result r = run_tool({CMAKE, "-S", SOURCE_DIR, "-B", dir.file("build"), "-DCMAKE_SYSTEM_NAME=FreeBSD",
                                       "-DBUILD_TESTING=OFF", "-DJULIA_BUILD_BENCH=ON"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(joined_words(r.err).find("the benchmarks need Linux (an LD_PRELOAD shim, taskset), not FreeBSD; "
                                       "configure with -DJULIA_BUILD_BENCH=OFF"),
              std::string::npos)
        << r.err;
}

} // namespace
