#include "frame_writer.h"

#include <cstring>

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
    // Encoded straight behind what is gathered; a frame that would take the
    // write past the limit goes to the front of the next one.
    int len = 0;
    const bool encoded = message_encode(&msg, w->buf + w->used, static_cast<int>(sizeof(w->buf) - w->used), &len);
    CHECK(encoded && static_cast<size_t>(len) <= w->limit);
    const size_t frame_len = static_cast<size_t>(len);
    bool written = true;
    if (w->used + frame_len > w->limit) {
        const size_t gathered = w->used;
        written = frame_writer_flush(w);
        std::memmove(w->buf, w->buf + gathered, frame_len);
    }
    w->used += frame_len;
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
