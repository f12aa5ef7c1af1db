#include "shared_data.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "check.h"
#include "pipe_open.h"

std::mutex shared_mtx;

namespace {

// Notified once `quit` has been set (under shared_mtx).
std::condition_variable quit_set;

} // namespace

bool shared_quit_wake_open(shared_data *data)
{
    int fds[2];
    if (!io_open_wake_pipe(fds)) {
        return false;
    }
    data->quit_wake[0] = fds[0];
    data->quit_wake[1] = fds[1];
    return true;
}

void shared_quit_wake_close(shared_data *data)
{
    for (int &fd : data->quit_wake) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

bool shared_quit(shared_data *data)
{
    std::lock_guard<std::mutex> lock(shared_mtx);
    return data->quit;
}

void shared_set_quit(shared_data *data)
{
    {
        std::lock_guard<std::mutex> lock(shared_mtx);
        data->quit = true;
    }
    quit_set.notify_all();
    if (data->quit_wake[1] >= 0) {
        // One byte, never read: the pipe stays readable from now on.
        const char byte = 0;
        const ssize_t ignored = write(data->quit_wake[1], &byte, 1);
        (void)ignored;
    }
}

bool shared_wait_quit_for(shared_data *data, long long timeout_us)
{
    std::unique_lock<std::mutex> lock(shared_mtx);
    quit_set.wait_for(lock, std::chrono::microseconds(timeout_us), [data] { return data->quit; });
    return data->quit;
}

bool send_frames(shared_data *data, const uint8_t *frames, size_t len)
{
    CHECK(len <= PIPE_BUF);
    ssize_t written;
    int write_errno;
    {
        std::lock_guard<std::mutex> lock(shared_mtx);
        written = write(data->fd_out, frames, len);
        // Saved while the lock is still held, because unlocking may change errno and callers read
        // it after a failure.
        write_errno = errno;
    }
    // No fsync: the programs write FIFOs only, where fsync has nothing to
    // flush (a reader sees what was written at once) and fails with EINVAL.
    errno = write_errno;
    // A failed write (-1) and a short count both come out as false; the cast keeps the comparison
    // signed.
    return written == static_cast<ssize_t>(len);
}

bool send_message(shared_data *data, const message *msg)
{
    uint8_t buf[sizeof(message)];
    int len = 0;
    if (!message_encode(msg, buf, sizeof(buf), &len)) {
        errno = EINVAL;
        return false;
    }
    return send_frames(data, buf, static_cast<size_t>(len));
}

void log_send_failure(shared_data *data)
{
    if (log_limit_allows(&data->send_failures)) {
        fprintf(stderr, "ERROR: send_message() does not send all bytes of the message!\n");
    }
}

void send_failures_report_due(shared_data *data)
{
    log_limit_report_due(&data->send_failures);
}

void send_failures_report_now(shared_data *data)
{
    log_limit_report_now(&data->send_failures);
}

long long send_failures_due_at(const shared_data *data)
{
    return log_limit_count_due_at(&data->send_failures);
}

void send_message_or_log(shared_data *data, const message *msg)
{
    if (!send_message(data, msg)) {
        log_send_failure(data);
    }
}
