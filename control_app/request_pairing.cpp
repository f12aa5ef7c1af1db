#include "request_pairing.h"

#include <algorithm>

#include "io_rx_thread.h"

namespace {

// The module's flush runs on its own clock and reads in its own time: a
// request that arrives a little after the end of the flush as timed here
// may still be dropped.
constexpr long long FLUSH_MARGIN_MS = 100;

} // namespace

void pairing_reset(request_pairing *p)
{
    *p = request_pairing{0, 0, 0, false, 0, 0};
}

void pairing_written(request_pairing *p, bool chunk_request, bool replies_may_be_lost, long long now_ms)
{
    const bool module_may_flush = pairing_module_may_flush(p, now_ms);
    if (module_may_flush) {
        // The request itself prolongs the flush it may fall into.
        p->module_flush_end =
            std::min(std::max(p->module_flush_end, now_ms + IO_FLUSH_PAUSE_MS + FLUSH_MARGIN_MS), p->module_flush_limit);
    }
    if (module_may_flush || replies_may_be_lost) {
        if (chunk_request) {
            p->awaited = 0;
            p->chunk_open = true;
        }
        return;
    }
    ++p->written;
    if (chunk_request) {
        p->awaited = p->written;
        p->chunk_open = false;
    }
}

void pairing_reply(request_pairing *p)
{
    if (p->answered == p->written) {
        return;
    }
    ++p->answered;
    if (p->awaited != 0 && p->answered == p->awaited) {
        p->chunk_open = true;
    }
}

void pairing_close_chunk(request_pairing *p)
{
    p->awaited = 0;
    p->chunk_open = false;
}

void pairing_module_started(request_pairing *p, long long now_ms)
{
    // A module that restarted lost what was outstanding; one that only
    // announced itself again (its key r) still answers it. Which one it was
    // cannot be told: nothing outstanding is waited for any more, and a
    // chunk whose request was outstanding counts from now on. Frames of the
    // module before its restart all arrived before the announcement.
    p->answered = p->written;
    if (p->awaited != 0) {
        p->awaited = 0;
        p->chunk_open = true;
    }
    p->module_flush_end = now_ms + IO_FLUSH_QUIET_MS + FLUSH_MARGIN_MS;
    p->module_flush_limit = now_ms + IO_FLUSH_LIMIT_MS + FLUSH_MARGIN_MS;
}

bool pairing_module_may_flush(const request_pairing *p, long long now_ms)
{
    return now_ms < p->module_flush_end;
}
