// control_app and its X server: the display check at start and the window
// use one connection. An X server resets when its last client goes; a
// check that connected and let go again left a moment in which the server
// could reset, and the window made right after found no display and the
// program stopped. Seen through the server's own audit of its clients.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app_fixture.h"
#include "mono_clock.h"

namespace {

using namespace app_test;

std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private X server of the test's own that tells every client's connection
// on its standard error (-audit), with the process id of the client.
struct audited_server {
    pid_t pid = -1;
    std::string display; // ":N", empty when it did not come up
    std::string log_path;

    explicit audited_server(const std::string &log)
        : log_path(log)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            const int err = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-audit", "4", "-nolisten", "tcp", "-screen", "0",
                   "800x600x24", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        struct pollfd p {
            fds[0], POLLIN, 0
        };
        char c = 0;
        while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            display = ":" + number;
        }
    }

    ~audited_server()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // How the process `client` connected and let go, from the audit: the
    // connections it made, and how many of them it closed.
    struct clients {
        int connected = 0;
        int disconnected = 0;
    };
    clients of(pid_t client) const
    {
        clients c;
        std::map<std::string, bool> theirs; // client number -> whether it is the process's
        std::istringstream in(file_text(log_path));
        const std::string mark = " pid=" + std::to_string(client) + " )";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(": client ");
            if (at == std::string::npos) {
                continue;
            }
            std::istringstream rest(line.substr(at + 9));
            std::string number;
            std::string what;
            rest >> number >> what;
            if (what == "connected") {
                theirs[number] = line.find(mark) != std::string::npos;
                c.connected += theirs[number];
            } else if (what == "disconnected") {
                c.disconnected += theirs[number];
                theirs.erase(number);
            }
        }
        return c;
    }
};

// The window is made on the connections the display check opened: the
// program has not let go of any of them by the time its window is up.
TEST_F(ControlAppTest, DisplayCheckAndWindowShareOneConnection)
{
    const audited_server server(dir.file("xvfb-audit"));
    ASSERT_FALSE(server.display.empty()) << "the audited X server did not come up:\n" << file_text(server.log_path);
    child_options options;
    options.env = {"DISPLAY=" + server.display, "SDL_VIDEODRIVER=x11"};
    options.unset_env = {"WAYLAND_DISPLAY"};
    ASSERT_NO_FATAL_FAILURE(launch(options, "INFO: Create thread 'Pipe In' OK\n"));
    // Past the handshake the event loop runs: the window exists.
    const handshake_result h = handshake_with_app(peer, *app, START_MS);
    ASSERT_TRUE(h.ok) << h.error << "\n" << app->stderr_text();
    const audited_server::clients c = server.of(app->pid);
    EXPECT_GT(c.connected, 0) << file_text(server.log_path);
    EXPECT_EQ(c.disconnected, 0) << "the program let go of its X server before its window was made:\n"
                                 << file_text(server.log_path);
    keys("q");
    expect_clean_exit();
}

} // namespace
