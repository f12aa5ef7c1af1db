#pragma once
// The install suite's common ground: the programs' own build
// (PROGRAMS_BUILD_DIR, made by the fixture test install.ProgramsBuild), an
// installation of it into a temporary prefix with the real cmake --install,
// the install page's list of installed files, and a look at file trees.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "command_run.h"
#include "fifo_dir.h"
#include "readme_text.h"
#include "text_util.h"

namespace install_test {

const std::string SOURCE_DIR = TEST_SOURCE_DIR;
const std::string BUILD_DIR = PROGRAMS_BUILD_DIR;
const std::string CMAKE = CMAKE_COMMAND_PATH;
const std::string CPACK = CPACK_COMMAND_PATH;
const std::string VERSION = TEST_RELEASE_VERSION;
const std::string PACKAGE = "julia-pipes";

// The programs that are installed as binaries, and every command that is
// installed with a manual page: those and the FIFO maker, a script.
const std::vector<std::string> BINARIES = {"comp_module", "control_app", "frame_tap", "peer_check"};
const std::vector<std::string> COMMANDS = {"comp_module", "control_app", "frame_tap", "julia-make-fifos",
                                           "peer_check"};

// The install page, docs/install.md: its list of installed files, its
// recipes and the lintian tags it lists. The README's "Installing" section
// shows some of its recipes.
const std::string INSTALL_PAGE = "docs/install.md";

inline std::string install_page()
{
    return read_text_file(SOURCE_DIR + "/" + INSTALL_PAGE);
}

// Its "Installing" section: the installed files, the install and package
// recipes.
inline std::string installing_section()
{
    return markdown_section(install_page(), "Installing");
}

// What the install page lists as installed below the prefix, with what
// docs/peer_check.md lists for peer_check, sorted: by cmake --install and
// in the .tar.gz, or in the .deb. A line is a path, followed by "not in
// the .deb" or "the .deb only" where the two differ.
enum class install_route { cmake_install, deb };

inline std::vector<std::string> readme_file_list(install_route route)
{
    std::vector<std::string> files;
    std::vector<std::string> lines = text_block_lines(installing_section());
    for (const std::string &line :
         text_block_lines(markdown_section(read_text_file(SOURCE_DIR + "/docs/peer_check.md"), "Installed files"))) {
        lines.push_back(line);
    }
    for (const std::string &line : lines) {
        const std::string path = line.substr(0, line.find(' '));
        const bool deb_only = line.find("the .deb only") != std::string::npos;
        const bool not_deb = line.find("not in the .deb") != std::string::npos;
        if (!path.empty() && (route == install_route::deb ? !not_deb : !deb_only)) {
            files.push_back(path);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every file below `dir` that is not a folder, relative to it, sorted.
inline std::vector<std::string> files_below(const std::string &dir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory()) {
            files.push_back(std::filesystem::relative(it->path(), dir).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The words of `text` with one space between each two: man justifies its
// lines, CMake wraps its messages.
inline std::string joined_words(const std::string &text)
{
    std::istringstream words(text);
    std::string joined;
    for (std::string word; words >> word;) {
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

inline unsigned mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
}

// Runs a tool of the test (cmake, cpack, man, dpkg-deb, ...) in `cwd`.
inline command_result run_tool(const std::vector<std::string> &argv, const std::string &cwd = "/",
                               const std::vector<std::string> &env = {})
{
    command_options options;
    options.cwd = cwd;
    options.env = env;
    options.timeout_ms = 90000;
    return run_command(argv, options);
}

// The programs' build installed with cmake --install into a prefix of its
// own, removed with the object.
struct installation {
    fifo_dir dir{false, false};
    std::string prefix = dir.path + "/prefix";
    command_result result = run_tool({CMAKE, "--install", BUILD_DIR, "--prefix", prefix});

    bool ok() const { return dir.ok() && result.status == 0; }
    std::string log() const { return result.out + result.err; }
    std::string bin(const std::string &program) const { return prefix + "/bin/" + program; }
    std::string page(const std::string &program) const { return prefix + "/share/man/man1/" + program + ".1.gz"; }
};

} // namespace install_test
