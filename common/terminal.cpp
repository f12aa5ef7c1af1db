#include "terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

// Working copy, the attributes standard input had before raw mode, and the
// raw ones set.
struct termios tio_work;
struct termios tio_saved;
struct termios tio_raw;
volatile sig_atomic_t tio_saved_valid = 0;
volatile sig_atomic_t tio_raw_on = 0; // 1 from switching raw mode on until the restore

// Whether this process's group is the terminal's foreground group: a
// background process that sets the attributes gets SIGTTOU, and a terminal
// that the shell has taken back is the shell's to set.
bool terminal_is_ours()
{
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// Raw mode set again while it is on and the terminal is ours.
// Async-signal-safe: tcgetpgrp, getpgrp and tcsetattr only.
void raw_again_if_ours()
{
    if (tio_raw_on && terminal_is_ours()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &tio_raw);
    }
}

// Async-signal-safe: tcsetattr, sigaction and raise only.
void restore_terminal_on_signal(int sig)
{
    const int saved_errno = errno;
    if (tio_saved_valid) {
        tcsetattr(STDIN_FILENO, TCSANOW, &tio_saved);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig); // delivered with its default effect once the handler returns
    errno = saved_errno;
}

// Job control. Stopped by SIGTSTP, SIGTTIN or SIGTTOU, the program first
// gives the terminal its old attributes back, as a shell expects of a job
// that it gets the terminal back from, then stops with the signal's own
// default effect; continued, it resumes here and takes its handler back.
// Async-signal-safe: tcgetpgrp, getpgrp, tcsetattr, sigaction, raise and
// sigprocmask only.
void stop_with_terminal_restored(int sig)
{
    const int saved_errno = errno;
    if (tio_raw_on && tio_saved_valid && terminal_is_ours()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &tio_saved);
    }
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig); // pending while the handler blocks it
    sigset_t this_one;
    sigemptyset(&this_one);
    sigaddset(&this_one, sig);
    sigprocmask(SIG_UNBLOCK, &this_one, nullptr); // stops here until SIGCONT
    sa.sa_handler = stop_with_terminal_restored;
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
    // Continued, or never stopped: the kernel discards a stop signal of an
    // orphaned process group (a program run by a shell without job control,
    // in a tmux pane, say). Either way the program reads its keys raw again.
    raw_again_if_ours();
    errno = saved_errno;
}

// Continued after any stop (SIGSTOP as well, which cannot be caught): the
// shell that continues a job in the foreground gives it the terminal as it
// keeps it, cooked. Raw mode is set again while it is on and the terminal is
// ours; a job continued in the background gets it when it is brought to the
// foreground, which continues it once more.
void raw_mode_again_on_continue(int)
{
    const int saved_errno = errno;
    raw_again_if_ours();
    errno = saved_errno;
}

// Installs `handler` for `sig`, unless the program was started with `sig`
// ignored (nohup, a background job, a shell without job control): such a
// signal stays ignored, it neither ends nor stops the program.
void catch_unless_ignored(int sig, void (*handler)(int), int flags)
{
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

void install_job_control_handlers()
{
    // SA_RESTART: the handlers return into the program, whose reads and
    // writes go on as if nothing happened (a frame is written whole or not
    // at all, PIPE_BUF at most); a wait in poll or usleep may end early.
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = raw_mode_again_on_continue;
    sigaction(SIGCONT, &sa, nullptr);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        catch_unless_ignored(sig, stop_with_terminal_restored, SA_RESTART);
    }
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
        catch_unless_ignored(sig, restore_terminal_on_signal, 0);
    }
    install_job_control_handlers();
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
        tio_raw_on = 0;
        tio_raw = tio_work;
        tio_raw_on = is_terminal;
        tcsetattr(STDIN_FILENO, TCSANOW, &tio_work);
    } else {
        tio_raw_on = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &tio_saved);
    }
}
