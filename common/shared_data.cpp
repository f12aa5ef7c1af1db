#include "shared_data.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "program.h"

std::mutex shared_mtx;

bool shared_quit(shared_data *data)
{
    std::lock_guard<std::mutex> lock(shared_mtx);
    return data->quit;
}

void shared_set_quit(shared_data *data)
{
    std::lock_guard<std::mutex> lock(shared_mtx);
    data->quit = true;
}

bool send_message(shared_data *data, const message *msg)
{
    uint8_t buf[sizeof(message)];
    int len = 0;
    if (!message_encode(msg, buf, sizeof(buf), &len)) {
        errno = EINVAL;
        return false;
    }
    ssize_t written;
    int write_errno;
    {
        std::lock_guard<std::mutex> lock(shared_mtx);
        written = write(data->fd_out, buf, static_cast<size_t>(len));
        write_errno = errno;
        if (program_profile_get().fsync_after_send) {
            fsync(data->fd_out); // fails on a FIFO, harmlessly
        }
    }
    errno = write_errno;
    return written == len;
}

void send_message_or_log(shared_data *data, const message *msg)
{
    if (!send_message(data, msg)) {
        fprintf(stderr, "ERROR: send_message() does not send all bytes of the message!\n");
    }
}
