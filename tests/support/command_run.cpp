/*
 * Runs one command through a shell in a child process and returns its status and both output
 * streams. Standard output goes through a file in a temporary folder, standard error through the
 * child's pipe. The folder is removed before the result is returned.
 */
#include "command_run.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "temp_path.h"

command_result run_command(const std::vector<std::string> &argv, const command_options &options)
{
    const std::string dir = make_temp_dir("julia-command");
    if (dir.empty()) {
        return {127, "", "cannot make a folder for the output of " + (argv.empty() ? "" : argv[0]) + "\n"};
    }
    const std::string out_path = dir + "/out";
    // The shell goes to the folder, sends standard output to the file and
    // replaces itself with the command.
    std::vector<std::string> shell = {"/bin/sh", "-c", "out=$1; cd \"$2\" || exit 127; shift 2; exec \"$@\" >\"$out\"",
                                      "sh", out_path, options.cwd};
    shell.insert(shell.end(), argv.begin(), argv.end());
    child_options child;
    child.controlling_terminal = false;
    child.env = options.env;
    child.unset_env = options.unset_env;
    command_result result{};
    {
        // The block ends proc before the file is read: a command still running after timeout_ms is
        // killed and reaped here, leaving its partial output.
        child_process proc(shell, child);
        result.status = proc.wait_exit(options.timeout_ms);
        result.err = proc.stderr_text();
    }
    std::ifstream in(out_path);
    std::stringstream text;
    text << in.rdbuf();
    result.out = text.str();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}
