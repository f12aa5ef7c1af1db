#pragma once
// Which of the module's frames belong to the chunk the application waits
// for.
//
// The module answers every request it reads (MSG_ABORT, MSG_GET_VERSION,
// MSG_SET_COMPUTE, MSG_COMPUTE) with exactly one reply (MSG_OK, MSG_VERSION,
// MSG_ERROR), in order, and only after everything it sent before reading
// the request. A chunk's data and its MSG_DONE therefore come after the
// reply to the chunk's MSG_COMPUTE; a MSG_DONE or data that arrive before
// that reply were sent for something earlier (the rest of a chunk that was
// just aborted, say) and do not count. Counting the requests written and
// the replies received tells which reply answers the chunk's request.
//
// The count holds as long as every request written is read and every reply
// arrives. A start-up flush breaks that: a receiver that has just started
// throws away what arrives, and neither program can see when the other's
// flush ends. The first reply after the application started, or after the
// module announced itself (it may have restarted), shows that both have
// ended: the module read a request, and the application read its answer.
// Until that reply the requests are not counted, and a chunk requested then
// counts at once, since nothing better can be known.
//
// Everything here runs on the main thread.

#include <cstdint>

struct request_pairing {
    uint64_t written;  // requests counted, each waiting for one reply
    uint64_t answered; // replies paired with them; never more than `written`
    uint64_t awaited;  // the current chunk's request, its number among `written` (from 1); 0: none
    bool chunk_open;   // the current chunk's request is answered (or cannot be told): its frames count
    bool in_step;      // a reply came since the start or the module's last announcement: requests are counted
};

// Nothing written, nothing awaited, no reply yet.
void pairing_reset(request_pairing *p);

// A request was written whole. `chunk_request`: it is the current chunk's
// MSG_COMPUTE.
void pairing_written(request_pairing *p, bool chunk_request);

// A reply arrived: it answers the oldest request counted and not answered;
// when that is the chunk's request, the chunk opens. A reply with nothing
// outstanding answers nothing; the first one puts the count in step.
void pairing_reply(request_pairing *p);

// The chunk ends (its MSG_DONE counted, or an abort): nothing is awaited
// until the next chunk request is written.
void pairing_close_chunk(request_pairing *p);

// The module announced itself: it may have just started, and then lost
// whatever was outstanding and flushes what arrives for a while. Nothing
// outstanding is waited for any more, the current chunk, if its request was
// outstanding, counts from now on, and the count waits for the next reply
// to be in step again.
void pairing_module_started(request_pairing *p);
