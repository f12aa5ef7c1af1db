// cmake --install of the programs' own build into a temporary prefix, and
// what was installed, run as a user runs it: the files and their modes are
// those the install page lists, the documents link what is installed, the programs run from PATH and tell their release
// version and usage, the installed module speaks the protocol's version,
// the installed frame_tap passes frames on and lists them, julia-make-fifos
// is the tree's script and behaves as it does.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "child_process.h"
#include "fifo_dir.h"
#include "flush_handshake.h"
#include "frame_peer.h"
#include "install_fixture.h"
#include "make_fifos_check.h"

namespace {

using namespace install_test;

TEST(InstalledFiles, AreWhatTheInstallPageListsWithTheirModes)
{
    const installation inst;
    ASSERT_TRUE(inst.ok()) << inst.log();
    const std::vector<std::string> listed = readme_file_list(install_route::cmake_install);
    ASSERT_FALSE(listed.empty()) << INSTALL_PAGE << " lists no installed files";
    EXPECT_EQ(files_below(inst.prefix), listed);
    for (const std::string &file : files_below(inst.prefix)) {
        const unsigned want = file.rfind("bin/", 0) == 0 ? 0755 : 0644;
        EXPECT_EQ(mode_of(inst.prefix + "/" + file), want) << file;
    }
}

// The relative links of a Markdown page, "[text](target)" with the target
// up to a '#' (the anchor) or ')': web links and anchors alone left out.
std::vector<std::string> relative_links(const std::string &page)
{
    std::vector<std::string> links;
    for (size_t at = page.find("]("); at != std::string::npos; at = page.find("](", at + 2)) {
        const size_t end = page.find_first_of("#)", at + 2);
        const std::string target = page.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        if (!target.empty() && target.find("://") == std::string::npos) {
            links.push_back(target);
        }
    }
    return links;
}

// The installed README and pages of docs/ link only what is installed
// beside them, and every document a manual page sends the reader to (in its
// SEE ALSO, below the documentation folder) is installed there.
TEST(InstalledDocuments, LinkAndAreReferredToOnlyAsInstalled)
{
    const installation inst;
    ASSERT_TRUE(inst.ok()) << inst.log();
    const std::string doc = inst.prefix + "/share/doc/" + PACKAGE;
    size_t pages = 0;
    for (const std::string &file : files_below(doc)) {
        if (file.size() < 3 || file.compare(file.size() - 3, 3, ".md") != 0) {
            continue;
        }
        ++pages;
        const std::filesystem::path folder = std::filesystem::path(doc + "/" + file).parent_path();
        for (const std::string &link : relative_links(read_text_file(doc + "/" + file))) {
            EXPECT_TRUE(std::filesystem::exists(folder / link)) << file << " links " << link << ", not installed";
        }
    }
    EXPECT_GE(pages, 2u) << "the README and docs/ are not installed";

    for (const std::string &command : COMMANDS) {
        SCOPED_TRACE(command);
        const command_result page = run_tool({"sh", "-c", "gzip -dc \"$0\"", inst.page(command)});
        ASSERT_EQ(page.status, 0) << page.err;
        const size_t see_also = page.out.find(".SH SEE ALSO");
        ASSERT_NE(see_also, std::string::npos);
        std::istringstream words(page.out.substr(see_also));
        for (std::string word; words >> word;) {
            word = word.substr(0, word.find_last_not_of(".,;:)") + 1);
            const bool document = word == "README.md" || (word.rfind("docs/", 0) == 0 && word.size() > 5);
            if (document) {
                EXPECT_TRUE(std::filesystem::exists(doc + "/" + word)) << word << " is not installed";
            }
        }
        // The folder named is the package's documentation folder.
        if (page.out.find("README.md", see_also) != std::string::npos ||
            page.out.find("docs/", see_also) != std::string::npos) {
            EXPECT_NE(page.out.find("/usr/share/doc/julia\\-pipes", see_also), std::string::npos);
        }
    }
}

// By name, from PATH, in an empty folder and without a display.
TEST(InstalledPrograms, RunFromPathWithTheirVersionAndUsage)
{
    const installation inst;
    ASSERT_TRUE(inst.ok()) << inst.log();
    fifo_dir cwd(false, false);
    ASSERT_TRUE(cwd.ok());
    command_options options;
    options.cwd = cwd.path;
    options.env = {"PATH=" + inst.prefix + "/bin:/usr/bin:/bin"};
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    // The command line of each usage's first line.
    const std::map<std::string, std::string> command_lines = {
        {"comp_module", "[READ_PIPE [WRITE_PIPE]]"},
        {"control_app", "[READ_PIPE [WRITE_PIPE]]"},
        {"frame_tap", "[--data=MODE] [--record FILE] FROM_APP TO_MODULE FROM_MODULE TO_APP"},
        {"peer_check", "module [OPTIONS] [--] COMMAND [ARG...]"},
    };
    for (const std::string &program : BINARIES) {
        SCOPED_TRACE(program);
        ASSERT_EQ(command_lines.count(program), 1u);
        const std::string &command_line = command_lines.at(program);
        const command_result version = run_command({program, "--version"}, options);
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.err, "");
        EXPECT_EQ(version.out, program + " " + VERSION + "\n");
        const command_result help = run_command({program, "--help"}, options);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("Usage: " + program + " " + command_line + "\n", 0), 0u) << help.out;
    }
    EXPECT_EQ(files_below(cwd.path), std::vector<std::string>{});
}

// The release version is the project's; what the module answers to
// MSG_GET_VERSION is the protocol's 1.0.1, whatever the release. Question
// and answer pass through the installed tap, which lists both.
TEST(InstalledPrograms, ModuleAnswersWithTheProtocolsVersionThroughTheTap)
{
    const installation inst;
    ASSERT_TRUE(inst.ok()) << inst.log();
    fifo_dir pipes; // to_module and to_app: the application's side of the tap
    ASSERT_TRUE(pipes.ok());
    const std::string module_in = pipes.make_fifo("module.in");
    const std::string module_out = pipes.make_fifo("module.out");
    child_process module({inst.bin("comp_module"), module_in, module_out});
    ASSERT_TRUE(module.started());
    child_process tap({inst.bin("frame_tap"), pipes.to_module, module_in, module_out, pipes.to_app});
    ASSERT_TRUE(tap.started());
    const auto logs = [&] { return module.stderr_text() + tap.stderr_text(); };
    frame_peer app;
    ASSERT_TRUE(app.open_reader(pipes.to_app));
    ASSERT_TRUE(app.open_writer(pipes.to_module, 5000)) << logs();
    ASSERT_TRUE(module.wait_for_stderr("INFO: Create thread 'Alarm' OK\n", 5000)) << logs();
    const std::optional<frame> hello = app.read_frame(3000);
    ASSERT_TRUE(hello.has_value()) << "no announcement\n" << logs();
    const handshake_result past_flush = handshake_with_module(app, 5000);
    ASSERT_TRUE(past_flush.ok) << past_flush.error << "\n" << logs();
    ASSERT_TRUE(app.send(make_message(MSG_GET_VERSION)));
    const std::optional<frame> version = app.read_until(MSG_VERSION, 3000);
    ASSERT_TRUE(version.has_value()) << logs();
    EXPECT_EQ(hex_bytes(version->raw), "05 01 00 01 f8");
    EXPECT_TRUE(tap.wait_for_stdout(" mod>app MSG_VERSION 1.0.1", 3000)) << tap.stdout_text();
    EXPECT_NE(tap.stdout_text().find(" app>mod MSG_GET_VERSION"), std::string::npos) << tap.stdout_text();
    ASSERT_TRUE(module.send_keys("q"));
    EXPECT_EQ(module.wait_exit(5000), 0) << logs();
    ASSERT_TRUE(tap.signal(SIGTERM));
    EXPECT_EQ(tap.wait_exit(5000), 0) << logs();
}

// The installed FIFO maker is the tree's script under its installed name,
// and goes through the same checks as the script.
TEST(InstalledMakeFifos, IsTheScriptAndBehavesAsIt)
{
    const installation inst;
    ASSERT_TRUE(inst.ok()) << inst.log();
    const std::string installed = inst.bin("julia-make-fifos");
    EXPECT_EQ(read_text_file(installed), read_text_file(SOURCE_DIR + "/scripts/make-fifos.sh"));
    expect_make_fifos_behaviour({installed}, "julia-make-fifos");
    expect_make_fifos_help({installed}, "julia-make-fifos");
}

} // namespace
