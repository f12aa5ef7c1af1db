#include "frame_writer.h"

#include <algorithm>

#include "check.h"

void frame_writer_init(frame_writer *w, shared_data *data, size_t limit)
{
    CHECK(limit > 0 && limit <= PIPE_BUF);
    w->data = data;
    w->limit = limit;
    w->used = 0;
}

bool frame_writer_add(frame_writer *w, const message &msg)
{
    int len = 0;
    CHECK(message_wire_size(msg.type, &len) && static_cast<size_t>(len) <= w->limit);
    bool written = true;
    if (w->used + static_cast<size_t>(len) > w->limit) {
        written = frame_writer_flush(w);
    }
    // The encoder wants room for a whole record; the frame itself is `len`.
    uint8_t frame[sizeof(message)];
    message_encode(&msg, frame, sizeof(frame), &len);
    std::copy(frame, frame + len, w->buf + w->used);
    w->used += static_cast<size_t>(len);
    return written;
}

bool frame_writer_flush(frame_writer *w)
{
    if (w->used == 0) {
        return true;
    }
    const bool written = send_frames(w->data, w->buf, w->used);
    w->used = 0;
    return written;
}
