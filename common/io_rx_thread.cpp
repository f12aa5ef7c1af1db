#include "io_rx_thread.h"

#include <cstdio>
#include <new>

#include "check.h"
#include "event_queue.h"
#include "io_nonblock.h"
#include "program.h"
#include "shared_data.h"
#include "workers.h"

void *io_rx_thread(void *arg)
{
    shared_data *data = static_cast<shared_data *>(arg);
    const program_profile &profile = program_profile_get();

    uint8_t frame[sizeof(message)];
    int collected = 0; // 0: no frame started
    int expected = 0;  // 0: no length expected
    uint8_t byte = 0;
    bool stop = false;
    event ev{profile.src_pipe, profile.ev_pipe_message, nullptr};

    // Whatever is already waiting in the pipe is stale: throw it away.
    while (io_read_byte_timeout(data->fd_in, IO_READ_TIMEOUT_MS, &byte) > 0) {
    }

    while (!stop) {
        const int r = io_read_byte_timeout(data->fd_in, IO_READ_TIMEOUT_MS, &byte);
        if (r > 0) {
            if (collected == 0) {
                int len_of_type = 0;
                if (message_wire_size(byte, &len_of_type)) {
                    frame[collected++] = byte;
                    expected = len_of_type;
                    const size_t len = static_cast<size_t>(expected);
                    CHECK_AT(profile.source_file, len <= sizeof(message));
                } else {
                    fprintf(stderr, "ERROR: Unknown message type has been received 0x%x\n - '%c'", byte, byte);
                }
            } else {
                frame[collected++] = byte;
            }
            if (expected > 0 && collected == expected) {
                message *msg = new (std::nothrow) message;
                CHECK_AT(profile.source_file, msg);
                if (message_decode(frame, collected, msg)) {
                    ev.msg = msg;
                    queue_push(ev);
                } else {
                    fprintf(stderr, "ERROR: Cannot parse message type %d\n", frame[0]);
                    delete msg;
                }
                collected = 0;
                expected = 0;
            }
        } else if (r == 0) {
            if (collected > 0) {
                fprintf(stderr, "WARN: the packet has not been received discard what has been read\n");
                collected = 0;
                expected = 0;
            }
        } else {
            fprintf(stderr, "ERROR: Cannot receive data from the serial port\n");
        }
        stop = shared_quit(data);
    }

    queue_push(event{profile.src_pipe, profile.ev_quit, nullptr});
    log_thread_exit("io_rx_thread");
    return nullptr;
}
