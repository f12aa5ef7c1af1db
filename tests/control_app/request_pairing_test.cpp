// The pairing of the module's replies with the requests written, as a pure
// unit: times are given, nothing waits. Each case is a script of what the
// application writes and receives, and says after each step whether the
// current chunk's frames count.

#include "request_pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step: 'r' a request written, 'c' the current chunk's request written,
// 'o' a reply, 'h' data or a MSG_DONE heard, 'x' a frame of another chunk,
// 'd' the chunk closed, 'a' the user aborts (giving up if the module is
// quiet). Each step comes at `at` ms.
struct step {
    char what;
    long long at;
    bool open_after; // the chunk's frames count after the step
};

struct pairing_case {
    const char *name;
    bool in_step; // a first reply came before the script
    std::vector<step> steps;
    std::vector<uint64_t> given_up; // what each 'a' gave up, in order
};

void PrintTo(const pairing_case &c, std::ostream *os)
{
    *os << c.name;
}

class Pairing : public testing::TestWithParam<pairing_case> {};

TEST_P(Pairing, OpensTheChunkAtItsOwnReplyOnly)
{
    const pairing_case &c = GetParam();
    request_pairing p;
    pairing_reset(&p, 0);
    if (c.in_step) {
        pairing_reply(&p, 0);
    }
    std::vector<uint64_t> given_up;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const step &s = c.steps[i];
        switch (s.what) {
        case 'r':
            pairing_written(&p, false);
            break;
        case 'c':
            pairing_written(&p, true);
            break;
        case 'o':
            pairing_reply(&p, s.at);
            break;
        case 'h':
            pairing_heard(&p, s.at);
            break;
        case 'x':
            pairing_other_chunk(&p);
            break;
        case 'd':
            pairing_close_chunk(&p);
            break;
        case 'a':
            given_up.push_back(pairing_give_up_if_quiet(&p, s.at));
            pairing_close_chunk(&p);
            break;
        }
        EXPECT_EQ(p.chunk_open, s.open_after) << "after step " << i << " '" << s.what << "' at " << s.at;
    }
    EXPECT_EQ(given_up, c.given_up);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Pairing,
    testing::Values(
        // A chunk's reply opens it; the reply to an earlier request does not.
        pairing_case{"ChunkOpensAtItsReply", true,
                     {{'r', 0, false}, {'c', 0, false}, {'o', 5, false}, {'o', 6, true}, {'d', 7, false}},
                     {}},
        // Before the first reply nothing is counted: the chunk counts at once.
        pairing_case{"BeforeTheFirstReplyTheChunkCountsAtOnce", false,
                     {{'r', 0, false}, {'c', 0, true}, {'o', 5, true}, {'c', 6, false}, {'o', 7, true}},
                     {}},
        // Two requests lost (a chunk's and another). An abort (its MSG_ABORT
        // written next) while the module still answered within two seconds
        // gives up nothing, and its reply is taken for the lost chunk
        // request's; one after two quiet seconds gives up what is still
        // owed, and the next chunk opens at its own reply.
        pairing_case{"LostRequestsAreGivenUpByAnAbortAfterTwoQuietSeconds", true,
                     {{'c', 0, false},
                      {'r', 0, false},
                      {'h', 100, false},
                      {'a', 2099, false},
                      {'r', 2099, false},
                      {'o', 2150, false},
                      {'a', 4149, false},
                      {'a', 4150, false},
                      {'r', 4150, false},
                      {'o', 4200, false},
                      {'c', 4300, false},
                      {'o', 4310, true}},
                     {0, 0, 2}},
        // Given up, but only late: the module was stopped with a version
        // request and chunk k's owed. After "a1" their replies come after
        // all, and the count runs two ahead: chunk k's reply is taken for
        // chunk 0's. Chunk k's data that follows shows it, and chunk 0 waits
        // for the next reply; the last reply, chunk 0's own, answers nothing.
        pairing_case{"RepliesOfRequestsGivenUpThatComeAfterAll", true,
                     {{'r', 0, false},
                      {'c', 0, false},
                      {'a', 3000, false},
                      {'r', 3000, false},
                      {'c', 3001, false},
                      {'o', 9000, false},
                      {'o', 9001, true},
                      {'x', 9002, false},
                      {'o', 9003, true},
                      {'o', 9004, true},
                      {'x', 9005, true}},
                     {2}},
        // Without anything given up, a frame of another chunk changes nothing.
        pairing_case{"OtherChunksFrameAloneChangesNothing", true,
                     {{'c', 0, false}, {'o', 1, true}, {'x', 2, true}},
                     {}},
        // Nothing outstanding: an abort gives up nothing, however quiet.
        pairing_case{"NothingOutstandingNothingGivenUp", true,
                     {{'c', 0, false}, {'o', 1, true}, {'a', 60000, false}},
                     {0}}),
    [](const testing::TestParamInfo<pairing_case> &info) { return info.param.name; });

} // namespace
