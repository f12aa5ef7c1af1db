#include "request_pairing.h"

void pairing_reset(request_pairing *p, long long now_ms)
{
    *p = request_pairing{0, 0, 0, false, false, 0, now_ms};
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

bool pairing_reply(request_pairing *p, long long now_ms)
{
    p->last_answer = now_ms;
    if (!p->in_step) {
        // It answers a request that was not counted; those written from
        // now on are read and answered.
        p->in_step = true;
        return true;
    }
    if (p->answered == p->written) {
        if (p->given_up > 0) {
            --p->given_up; // one of those given up, answered after all
        }
        return false;
    }
    ++p->answered;
    if (p->awaited != 0 && p->answered == p->awaited) {
        p->chunk_open = true;
    }
    return true;
}

void pairing_heard(request_pairing *p, long long now_ms)
{
    p->last_answer = now_ms;
}

void pairing_other_chunk(request_pairing *p)
{
    if (p->given_up == 0 || !p->chunk_open || p->awaited == 0) {
        return;
    }
    // The reply taken for the chunk's answered a request given up: the
    // count was one ahead.
    --p->given_up;
    --p->answered;
    p->chunk_open = false;
}

void pairing_close_chunk(request_pairing *p)
{
    p->awaited = 0;
    p->chunk_open = false;
}

uint64_t pairing_give_up_if_quiet(request_pairing *p, long long now_ms)
{
    const uint64_t outstanding = p->written - p->answered;
    if (outstanding == 0 || now_ms - p->last_answer < PAIRING_QUIET_MS) {
        return 0;
    }
    p->answered = p->written;
    p->given_up += outstanding;
    if (p->awaited != 0) {
        // The chunk closes with the abort that comes with this; nothing of
        // it is awaited any more.
        p->awaited = 0;
        p->chunk_open = false;
    }
    return outstanding;
}
