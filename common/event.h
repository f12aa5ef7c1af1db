#pragma once
// What a worker hands to the main thread, and what an event owns.
//
// An event is a source, a type (each program numbers them its own way) and,
// in the receiver's batch events only, the batch of what one read of the
// input pipe brought. The batch belongs to the event: whoever holds the
// event frees it by letting the event go (the main thread once it has
// handled it, queue_cleanup for what was never handled).

#include <cstdint>
#include <memory>
#include <vector>

#include "message.h"

// A line the receiver has to say about the bytes it read. It travels in
// its batch, at its place in the stream, and the main thread prints it
// (rx_print_lines_before, io_rx_thread.h), so that the log shows the
// receiver's lines and the messages' lines in the order of the stream.
enum class rx_what : uint8_t {
    unknown_byte,  // a byte where a frame would start that is no message type: `byte`
    refused_frame, // a whole frame message_decode refused: `byte` is its type byte
    cut_off,       // a started frame whose next byte did not come in time
    read_error,    // a read of the pipe failed
    held_back,     // `count` lines of the kinds above but read_error were not printed
    exit,          // the receiver has ended; `count` is its thread's id (thread_id_number)
};

struct rx_line {
    uint32_t before; // printed before message `before` of the batch (== msgs.size(): after the last)
    rx_what what;
    uint8_t byte;
    unsigned long count; // held_back: the lines not printed; exit: the thread's id
};

// What one read brought (or a run of reads of pixel data alone): the
// messages in the order they arrived, and the receiver's lines among them.
struct rx_batch {
    std::vector<message> msgs;
    std::vector<rx_line> lines; // in stream order: `before` never decreases
};

struct event {
    int source; // the program's event source
    int type;   // the program's event type
    std::unique_ptr<rx_batch> batch; // the receiver's batch events only; null in every other event
};
