#include "request_pairing.h"

void pairing_reset(request_pairing *p)
{
    *p = request_pairing{0, 0, 0, false, false};
}

void pairing_written(request_pairing *p, bool chunk_request)
{
    if (!p->in_step) {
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
    if (!p->in_step) {
        // It answers a request that was not counted; those written from
        // now on are read and answered.
        p->in_step = true;
        return;
    }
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

void pairing_module_started(request_pairing *p)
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
    p->in_step = false;
}
