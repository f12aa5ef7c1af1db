#pragma once
// The built frame_tap run as a separate process on four private FIFOs, as a
// user runs it in a terminal of its own: its listing arrives on the
// pseudo-terminal, its log on standard error. Two frame peers play the
// programs on either side: `app` writes what control_app would write and
// reads what the tap passes on to it, `module` the same for comp_module.

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "fifo_dir.h"
#include "frame_peer.h"
#include "mono_clock.h"
#include "text_util.h"

namespace tap_test {

constexpr const char *TAP_PATH = TEST_BIN_DIR "/frame_tap";

// Generous bounds for "it happens eventually"; nothing here measures speed.
constexpr int START_MS = 5000;
constexpr int REPLY_MS = 3000;
constexpr int EXIT_MS = 5000;

// The four pipes of a tap, in a private folder.
struct tap_pipes {
    fifo_dir dir{false, false};
    std::string from_app = dir.make_fifo("from_app");       // control_app writes, the tap reads
    std::string to_module = dir.make_fifo("to_module");     // the tap writes, comp_module reads
    std::string from_module = dir.make_fifo("from_module"); // comp_module writes, the tap reads
    std::string to_app = dir.make_fifo("to_app");           // the tap writes, control_app reads

    bool ok() const
    {
        return dir.ok() && !from_app.empty() && !to_module.empty() && !from_module.empty() && !to_app.empty();
    }
    // As the tap's command line takes them.
    std::vector<std::string> args() const { return {from_app, to_module, from_module, to_app}; }
};

// Text a child wrote to its terminal, without the "\r" the terminal puts
// before every "\n".
inline std::string terminal_text(const std::string &shown)
{
    std::string text;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (!(shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n')) {
            text += shown[i];
        }
    }
    return text;
}

// The time column of a listing line in microseconds, or -1 when the line
// does not start with one ("%10.6f" and a space).
inline long long line_time_us(const std::string &line)
{
    const size_t dot = line.find('.');
    if (dot == std::string::npos || dot + 7 < 10 || line.size() <= dot + 7 || line[dot + 7] != ' ') {
        return -1;
    }
    long long whole = 0;
    bool digits = false;
    for (size_t i = 0; i < dot; ++i) {
        if (line[i] == ' ' && !digits) {
            continue;
        }
        if (line[i] < '0' || line[i] > '9') {
            return -1;
        }
        digits = true;
        whole = whole * 10 + (line[i] - '0');
    }
    long long frac = 0;
    for (size_t i = dot + 1; i < dot + 7; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return -1;
        }
        frac = frac * 10 + (line[i] - '0');
    }
    return digits ? whole * 1000000 + frac : -1;
}

// The lines of a listing without their time column.
inline std::vector<std::string> untimed_lines(const std::string &listing)
{
    std::vector<std::string> out;
    for (const std::string &line : split_lines(listing)) {
        const size_t dot = line.find('.');
        out.push_back(dot != std::string::npos && dot + 8 <= line.size() ? line.substr(dot + 8) : line);
    }
    return out;
}

class TapTest : public ::testing::Test {
protected:
    tap_pipes pipes;
    std::unique_ptr<child_process> tap;
    frame_peer app;    // plays control_app: writes from_app, reads to_app
    frame_peer module; // plays comp_module: reads to_module, writes from_module

    void SetUp() override { ASSERT_TRUE(pipes.ok()) << "cannot make the FIFOs"; }

    // Starts the tap with `options` before its four pipes.
    void spawn(const std::vector<std::string> &options = {})
    {
        std::vector<std::string> argv = {TAP_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        const std::vector<std::string> paths = pipes.args();
        argv.insert(argv.end(), paths.begin(), paths.end());
        tap = std::make_unique<child_process>(argv);
        ASSERT_TRUE(tap->started());
    }

    // The peers connect as the programs do, each its read side first: the
    // tap reads a side only once the pipe it feeds has a reader, so the
    // opens of the write sides return then.
    void connect()
    {
        ASSERT_TRUE(module.open_reader(pipes.to_module));
        ASSERT_TRUE(app.open_reader(pipes.to_app));
        ASSERT_TRUE(module.open_writer(pipes.from_module, START_MS)) << tap->stderr_text();
        ASSERT_TRUE(app.open_writer(pipes.from_app, START_MS)) << tap->stderr_text();
    }

    void start(const std::vector<std::string> &options = {})
    {
        ASSERT_NO_FATAL_FAILURE(spawn(options));
        ASSERT_NO_FATAL_FAILURE(connect());
    }

    std::string listing() const { return terminal_text(tap->stdout_text()); }

    bool wait_for_listing(const std::string &needle, int timeout_ms = REPLY_MS) const
    {
        return wait_until([&] { return listing().find(needle) != std::string::npos; }, timeout_ms);
    }

    // Stops the tap with `sig`; it must end with status 0.
    void stop(int sig = SIGTERM)
    {
        ASSERT_TRUE(tap->signal(sig));
        const int result = tap->wait_exit(EXIT_MS);
        ASSERT_EQ(result, 0) << child_process::describe(result) << "\n" << tap->stderr_text();
    }
};

// Runs frame_tap with `args` to its end; its status, listing and log.
struct tap_run {
    int status;
    std::string out;
    std::string err;
};

inline tap_run run_frame_tap(const std::vector<std::string> &args, int timeout_ms = EXIT_MS)
{
    std::vector<std::string> argv = {TAP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    child_process proc(argv);
    const int status = proc.wait_exit(timeout_ms);
    return {status, terminal_text(proc.stdout_text()), proc.stderr_text()};
}

} // namespace tap_test
