/*
 * Kills and reaps a forked process; wait() sets pid to -1 after reaping, so the destructor cannot
 * signal a reused process id.
 */
#include "forked_child.h"

#include <signal.h>
#include <sys/wait.h>

#include "mono_clock.h"

forked_child::~forked_child()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool forked_child::wait(int timeout_ms)
{
    if (pid <= 0) {
        return false;
    }
    const bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms);
    if (ended) {
        pid = -1;
    }
    return ended;
}
