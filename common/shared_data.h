#pragma once
// The record that the threads of one program share, its lock and the sender.

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <mutex>

#include "log_limit.h"
#include "message.h"

constexpr const char *SEND_FAILURES_COUNT_LINE = "ERROR: %lu more failed sends were not reported\n";

struct shared_data {
    bool quit;  // set by the main thread when the program is to stop; read and written under shared_mtx
    int fd_in;  // pipe read from; -1 while not open
    int fd_out; // pipe written to; -1 while not open
    // A pipe that becomes readable once `quit` is set, so that a worker
    // waiting in poll sees the quit at once; -1 while it is not open (the
    // worker then sees it at its next look, IO_READ_TIMEOUT_MS at most).
    int quit_wake[2] = {-1, -1};
    // The lines of failed sends: the main thread's alone, as the sends are.
    log_limit send_failures = log_limit_make(SEND_FAILURES_COUNT_LINE);
};

// Guards `quit` and serialises writes to `fd_out`.
extern std::mutex shared_mtx;

// Opens data->quit_wake (non-blocking, close-on-exec). Returns false when it
// cannot; the workers then see a quit at their next look.
bool shared_quit_wake_open(shared_data *data);

// Closes data->quit_wake, once no worker uses it any more.
void shared_quit_wake_close(shared_data *data);

// Encodes `msg` and writes the frame to `fd_out` with one write call under
// shared_mtx. Returns true when the whole frame was written; nothing is
// retried. On failure errno tells why: EPIPE when the reader has gone,
// EAGAIN when the pipe has no room and the program's sends do not wait for
// it, EINVAL when the record cannot be encoded (nothing is written then).
bool send_message(shared_data *data, const message *msg);

// Writes `len` bytes of whole frames to `fd_out` with one write call under
// shared_mtx, as send_message does for one frame. `len` is at most PIPE_BUF,
// so that the write is atomic: it never interleaves with another. Returns
// true when every byte was written; errno as for send_message.
bool send_frames(shared_data *data, const uint8_t *frames, size_t len);

// Prints the line of a failed send, "ERROR: send_message() does not send
// all bytes of the message!", at most LOG_LIMIT_LINES times a second (a
// peer that stops reading makes every send fail); the rest are counted for
// "ERROR: %lu more failed sends were not reported". Main thread only.
void log_send_failure(shared_data *data);

// The count line of failed sends not reported, once it is due (call it at
// every event the main thread handles), or at once (at the end).
void send_failures_report_due(shared_data *data);
void send_failures_report_now(shared_data *data);

// When that count line is due (monotonic ms); LLONG_MAX when none is.
long long send_failures_due_at(const shared_data *data);

// send_message, and on failure log_send_failure.
void send_message_or_log(shared_data *data, const message *msg);

// Reads `quit` under shared_mtx.
bool shared_quit(shared_data *data);

// Sets `quit` under shared_mtx and wakes the workers that wait for it: in
// shared_wait_quit_for, and in a poll that watches quit_wake[0].
void shared_set_quit(shared_data *data);

// Waits up to `timeout_us` microseconds, or until `quit` is set; returns
// `quit`.
bool shared_wait_quit_for(shared_data *data, long long timeout_us);
