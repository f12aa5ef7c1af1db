#include "terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Working copy and the attributes standard input had before raw mode.
struct termios tio_work;
struct termios tio_saved;
volatile sig_atomic_t tio_saved_valid = 0;

// Async-signal-safe: tcsetattr, sigaction and raise only.
void restore_terminal_on_signal(int sig)
{
    if (tio_saved_valid) {
        tcsetattr(STDIN_FILENO, TCSANOW, &tio_saved);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig); // delivered with its default effect once the handler returns
}

void install_terminal_restore_handlers()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    const int signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT};
    for (int sig : signals) {
        // A signal the program was started with ignored (nohup, a background
        // job) stays ignored: it ends nothing, so there is nothing to restore.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction sa {};
        sa.sa_handler = restore_terminal_on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

} // namespace

void terminal_raw_mode(bool restore)
{
    const bool is_terminal = tcgetattr(STDIN_FILENO, &tio_work) == 0;
    if (!restore) {
        tio_saved_valid = 0;
        tio_saved = tio_work;
        tio_saved_valid = is_terminal;
        install_terminal_restore_handlers();
        cfmakeraw(&tio_work);
        tio_work.c_oflag |= OPOST;
        tcsetattr(STDIN_FILENO, TCSANOW, &tio_work);
    } else {
        tcsetattr(STDIN_FILENO, TCSANOW, &tio_saved);
    }
}
