// peer_check run as a user runs it: against this project's programs, which
// pass every case; against faulty peers, each fault reported by the case
// that checks that behaviour with the status it deserves; against a
// command that never speaks, which fails every case in bounded time and
// leaves nothing behind; and its command line.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "command_run.h"
#include "fifo_dir.h"
#include "temp_path.h"
#include "text_util.h"

namespace {

const std::string BIN = TEST_BIN_DIR;
const std::string PEER_CHECK = BIN + "/peer_check";
const std::string SCALE = PEER_CHECK_SCALE;

command_result peer_check(std::vector<std::string> args, const std::vector<std::string> &env = {},
                     int timeout_ms = 600000)
{
    args.insert(args.begin(), PEER_CHECK);
    command_options options;
    options.env = env;
    options.timeout_ms = timeout_ms;
    return run_command(args, options);
}

// The status word of the line of case `id` ("PASS", "FAIL", ...), or "".
std::string status_of(const std::string &out, const std::string &id)
{
    for (const std::string &line : split_lines(out)) {
        const size_t at = line.find("  " + id + "  ");
        if (at == 4) {
            return line.substr(0, 4);
        }
    }
    return "";
}

std::vector<std::string> result_lines(const std::string &out)
{
    std::vector<std::string> lines;
    for (const std::string &line : split_lines(out)) {
        for (const char *s : {"PASS  ", "FAIL  ", "WARN  ", "INFO  ", "SKIP  "}) {
            if (line.rfind(s, 0) == 0) {
                lines.push_back(line);
            }
        }
    }
    return lines;
}

std::vector<std::string> listed_ids(const std::string &role)
{
    const command_result r = peer_check({"--list", role});
    std::vector<std::string> ids;
    for (const std::string &line : split_lines(r.out)) {
        ids.push_back(line.substr(0, line.find(' ')));
    }
    return ids;
}

// Every case of the role listed, each PASS or INFO, and the summary says
// no FAIL and no WARN.
void expect_clean_run(const std::string &role, const command_result &r)
{
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> ids = listed_ids(role);
    ASSERT_GT(ids.size(), 20u);
    for (const std::string &id : ids) {
        const std::string status = status_of(r.out, id);
        EXPECT_TRUE(status == "PASS" || status == "INFO") << id << ": " << status << "\n" << r.out;
    }
    EXPECT_NE(r.out.find(" 0 FAIL, 0 WARN, "), std::string::npos) << r.out;
}

TEST(OurPrograms, TheModulePassesEveryCase)
{
    const command_result r = peer_check({"module", "--timeout-scale", SCALE, "--", BIN + "/comp_module"});
    expect_clean_run("module", r);
}

TEST(OurPrograms, TheApplicationPassesEveryCaseAndTheJunitReportSaysSo)
{
    fifo_dir dir(false, false);
    const std::string xml = dir.file("report.xml");
    const command_result r =
        peer_check({"app", "--timeout-scale", SCALE, "--junit", xml, "--", BIN + "/control_app"}, {},
                   900000);
    expect_clean_run("app", r);
    std::ifstream in(xml);
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    EXPECT_NE(report.find("<testsuite name=\"app.window\" tests=\"2\" failures=\"0\""), std::string::npos) << report;
    EXPECT_NE(report.find("<testcase classname=\"app.picture\" name=\"remote\""), std::string::npos) << report;
    EXPECT_EQ(report.find("<failure"), std::string::npos) << report;
    EXPECT_EQ(count_of(report, "<testcase "), listed_ids("app").size());
}

struct fault_case {
    const char *program; // faulty_module or faulty_app
    const char *fault;
    const char *id;      // the case that checks the behaviour
    const char *status;  // what it reports
};

const fault_case FAULTS[] = {
    {"faulty_module", "columns", "module.compute.row_order", "FAIL"},
    {"faulty_module", "no_done", "module.compute.chunk", "FAIL"},
    {"faulty_module", "le4", "module.compute.edges", "FAIL"},
    {"faulty_module", "early", "module.start.flush", "FAIL"},
    {"faulty_module", "canonical", "module.keys.raw", "FAIL"},
    {"faulty_module", "join_order", "module.quit.join_lines", "WARN"},
    {"faulty_app", "origin", "app.picture.requests", "FAIL"},
    {"faulty_app", "limit", "app.keys.set_compute", "FAIL"},
    {"faulty_app", "colour", "app.picture.local", "FAIL"},
    {"faulty_app", "extra_chunk", "app.picture.requests", "FAIL"},
    {"faulty_app", "title", "app.window.title", "FAIL"},
    {"faulty_app", "no_abort", "app.quit.computing", "FAIL"},
};

void PrintTo(const fault_case &f, std::ostream *os)
{
    *os << f.program << " --fault " << f.fault;
}

std::string role_of(const fault_case &f)
{
    return std::string(f.program) == "faulty_module" ? "module" : "app";
}

class Fault : public ::testing::TestWithParam<fault_case> {};

TEST_P(Fault, IsReportedByTheCaseThatChecksIt)
{
    const fault_case &f = GetParam();
    const command_result r = peer_check({role_of(f), "--only", f.id, "--timeout-scale", SCALE, "--", BIN + "/" + f.program,
                                    "--fault", f.fault});
    EXPECT_EQ(status_of(r.out, f.id), f.status) << r.out << r.err;
    EXPECT_EQ(r.status, std::string(f.status) == "FAIL" ? 1 : 0) << r.out;
    EXPECT_NE(r.out.find("      expected: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      observed: "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(FaultyPeers, Fault, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<fault_case> &info) {
                             return role_of(info.param) + "_" + info.param.fault;
                         });

// Without a fault the same peers pass the cases their faults fail: the
// cases fail the faults, not the fixtures.
TEST(FaultFreePeers, PassTheCasesTheirFaultsFail)
{
    for (const std::string program : {"faulty_module", "faulty_app"}) {
        std::vector<std::string> args = {program == "faulty_module" ? "module" : "app", "--timeout-scale", SCALE};
        for (const fault_case &f : FAULTS) {
            if (f.program == program) {
                args.push_back("--only");
                args.push_back(f.id);
            }
        }
        args.push_back("--");
        args.push_back(BIN + "/" + program);
        const command_result r = peer_check(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const fault_case &f : FAULTS) {
            if (f.program == program) {
                EXPECT_EQ(status_of(r.out, f.id), "PASS") << r.out;
            }
        }
    }
}

TEST(FaultFreePeers, StrictTurnsAWarnIntoAFail)
{
    const std::vector<std::string> args = {"module", "--only", "module.quit.join_lines", "--strict", "--",
                                           BIN + "/faulty_module", "--fault", "join_order"};
    const command_result r = peer_check(args);
    EXPECT_EQ(status_of(r.out, "module.quit.join_lines"), "FAIL") << r.out;
    EXPECT_EQ(r.status, 1);
}

// Processes whose command line is exactly `argv`.
int processes_running(const std::vector<std::string> &argv)
{
    std::string want;
    for (const std::string &a : argv) {
        want += a + '\0';
    }
    int found = 0;
    DIR *proc = opendir("/proc");
    for (dirent *e; proc != nullptr && (e = readdir(proc)) != nullptr;) {
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        found += text.str() == want ? 1 : 0;
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return found;
}

// A peer that never opens its pipes, and one that opens them and never
// speaks: every case fails, in bounded time, and nothing is left: no
// process, no FIFO, no folder.
TEST(SilentPeer, FailsEveryCaseAndLeavesNothingBehind)
{
    // Sleeps of lengths no other run on the machine uses (another copy of
    // this test, say): what is left running is counted by them.
    const std::string never_opens_for = std::to_string(1000000 + 2 * (getpid() % 400000));
    const std::string never_speaks_for = std::to_string(1000001 + 2 * (getpid() % 400000));
    const std::string never_opens = "exec sleep " + never_opens_for;
    const std::string never_speaks = "exec 3<\"$0\"; exec 4>\"$1\"; exec sleep " + never_speaks_for;
    for (const std::string &script : {never_opens, never_speaks}) {
        fifo_dir tmp(false, false);
        const command_result r = peer_check({"module", "--jobs", "8", "--", "sh", "-c", script},
                                       {"TMPDIR=" + tmp.path}, 300000);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::vector<std::string> lines = result_lines(r.out);
        EXPECT_EQ(lines.size(), listed_ids("module").size()) << r.out;
        for (const std::string &line : lines) {
            EXPECT_EQ(line.substr(0, 4), "FAIL") << line;
        }
        EXPECT_EQ(processes_running({"sleep", never_opens_for}) + processes_running({"sleep", never_speaks_for}), 0);
        EXPECT_EQ(files_in(tmp.path), std::vector<std::string>{});
    }
}

TEST(CommandLine, ACommandThatCannotBeStartedIsNamedWithStatus3)
{
    const command_result r = peer_check({"module", "--", "/nonexistent/comp_module"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("cannot start '/nonexistent/comp_module'"), std::string::npos) << r.err;
    fifo_dir dir(false, false);
    const std::string text = dir.make_regular_file("not_a_program", "hello\n");
    const command_result not_executable = peer_check({"app", "--", text});
    EXPECT_EQ(not_executable.status, 3) << not_executable.out;
    // A shell that cannot find the program ends with 127 before it opens a
    // pipe: the same.
    const command_result not_found = peer_check({"module", "--", "sh", "-c", "exec /nonexistent/module \"$@\""});
    EXPECT_EQ(not_found.status, 3) << not_found.out;
    EXPECT_EQ(not_found.out, "") << "no case line for a command that cannot be started";
}

TEST(CommandLine, UsageErrorsExitWith2)
{
    const std::vector<std::vector<std::string>> wrong = {
        {}, {"module"}, {"peer", "x"}, {"module", "--timeout-scale", "0", "x"}, {"module", "--bogus", "x"},
        {"module", "--only"}, {"--list", "module", "extra"}, {"module", "--only", "module.nothing", "x"}};
    for (const std::vector<std::string> &args : wrong) {
        const command_result r = peer_check(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args) << r.err;
        EXPECT_NE(r.err.find("peer_check"), std::string::npos) << r.err;
    }
}

TEST(CommandLine, ListsSelectsByPrefixAndTellsItsVersion)
{
    const command_result all = peer_check({"--list"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(split_lines(all.out).size(), listed_ids("module").size() + listed_ids("app").size());
    for (const std::string &id : listed_ids("module")) {
        EXPECT_EQ(id.rfind("module.", 0), 0u) << id;
    }
    const command_result compute = peer_check({"--list", "module", "--only", "module.compute"});
    for (const std::string &line : split_lines(compute.out)) {
        EXPECT_EQ(line.rfind("module.compute.", 0), 0u) << line;
    }
    EXPECT_GT(split_lines(compute.out).size(), 5u);
    const command_result none = peer_check({"--list", "module", "--only", "module.comp"});
    EXPECT_EQ(none.out, "");
    const command_result version = peer_check({"--version"});
    EXPECT_EQ(version.out, std::string("peer_check ") + TEST_RELEASE_VERSION + "\n");
    const command_result help = peer_check({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--timeout-scale"), std::string::npos);
}

} // namespace
