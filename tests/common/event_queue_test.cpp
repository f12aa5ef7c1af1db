// The bounded blocking event queue with real threads: capacity, blocking in
// both directions, order across producers, wrap-around, and which batches
// queue_cleanup frees. Deletions are seen through replaced global operator
// new and delete in this test program.

#include "event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "io_rx_thread.h"
#include "mono_clock.h"
#include "program.h"
#include "test_profiles.h"

namespace {

// Pointers passed to operator delete while `tracking` is on.
std::atomic<bool> tracking{false};
// Deletions past this number are still counted in deleted_count, but their pointers are not kept.
constexpr int MAX_TRACKED = 256;
void *deleted[MAX_TRACKED];
std::atomic<int> deleted_count{0};

// Runs inside operator delete, so it uses a fixed array and atomics and allocates nothing itself.
// The post-increment hands each deleting thread a slot of its own. A null pointer is not counted,
// as deleting it frees nothing.
void note_delete(void *p)
{
    if (p != nullptr && tracking.load()) {
        const int i = deleted_count++;
        if (i < MAX_TRACKED) {
            deleted[i] = p;
        }
    }
}

// Compares addresses only and never follows them, so it may be asked about memory that is already
// freed. A result of 2 would mean a double deletion. The second bound is needed because the count
// can run past the array.
int times_deleted(const void *p)
{
    int n = 0;
    for (int i = 0; i < deleted_count.load() && i < MAX_TRACKED; ++i) {
        n += deleted[i] == p;
    }
    return n;
}

// Kept out of line: the compiler must not see malloc and free meet the
// new and delete expressions of the tests.
[[gnu::noinline]] void *raw_alloc(std::size_t size)
{
    // malloc(0) may return null, which operator new would take for exhausted memory and turn into
    // bad_alloc.
    return std::malloc(size != 0 ? size : 1);
}

[[gnu::noinline]] void raw_free(void *p)
{
    // Noted before the free: afterwards the same address could already belong to another
    // allocation.
    note_delete(p);
    std::free(p);
}

} // namespace

void *operator new(std::size_t size)
{
    void *p = raw_alloc(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return raw_alloc(size);
}

void operator delete(void *p) noexcept
{
    raw_free(p);
}

// The compiler may choose the sized form for a delete expression. Both forms lead to raw_free, so
// a deletion is noted once whichever is called.
void operator delete(void *p, std::size_t) noexcept
{
    raw_free(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    raw_free(p);
}

namespace {

event ev(int source, int type, rx_batch *batch = nullptr)
{
    return event{source, type, batch};
}

// The caller has to see that the batch is freed: either queue_cleanup does it or the test calls
// rx_batch_free.
rx_batch *one_message_batch()
{
    const message m{};
    return rx_batch_make(&m, 1);
}

struct EventQueue : testing::Test {
    void SetUp() override
    {
        program_profile_set(&test_profiles::control_app);
        queue_init();
    }
};

TEST_F(EventQueue, FifteenPushesReturnAndTheSixteenthWaitsForAPop)
{
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < 16; ++i) {
            queue_push(ev(1, i));
            ++pushed;
        }
    });
    EXPECT_TRUE(wait_until([&] { return pushed.load() >= 15; }, 10000));
    // The wait above only proves that 15 pushes return. This pause gives a sixteenth the time to
    // return wrongly.
    sleep_ms(300);
    EXPECT_EQ(pushed.load(), 15) << "the queue holds more than 15 events";

    // The pop must come before the join, since the producer is still blocked in its last push. It
    // takes type 0, which leaves types 1 to 15 for the loop at the end.
    EXPECT_EQ(queue_pop().type, 0);
    EXPECT_TRUE(wait_until([&] { return pushed.load() == 16; }, 10000)) << "a pop did not make room";
    producer.join();
    for (int i = 1; i < 16; ++i) {
        EXPECT_EQ(queue_pop().type, i);
    }
}

TEST_F(EventQueue, PopWaitsForAPushAndTheEventComesOutUnchanged)
{
    rx_batch batch{1, nullptr};
    // The batch pointers are only compared, never followed or freed, so a made-up address and the
    // address of a local will do. Each sample is popped again before the test ends.
    const event samples[] = {
        ev(INT_MIN, INT_MAX, reinterpret_cast<rx_batch *>(static_cast<uintptr_t>(0xDEADBEEFCAFEF00Dull))),
        ev(-1, 0, &batch),
        ev(0, -1, nullptr),
    };
    for (const event &sample : samples) {
        std::atomic<bool> popped{false};
        event got{};
        std::thread consumer([&] {
            // The plain variable is written before the atomic flag, and the test reads it only
            // after the join, so the two threads do not race on it.
            got = queue_pop();
            popped = true;
        });
        sleep_ms(200);
        EXPECT_FALSE(popped.load()) << "pop returned from an empty queue";
        queue_push(sample);
        EXPECT_TRUE(wait_until([&] { return popped.load(); }, 10000));
        consumer.join();
        EXPECT_EQ(got.source, sample.source);
        EXPECT_EQ(got.type, sample.type);
        EXPECT_EQ(got.batch, sample.batch);
    }
}

TEST_F(EventQueue, SeveralProducersKeepTheirOrderAndNothingIsLost)
{
    constexpr int PRODUCERS = 4;
    constexpr int EACH = 3000;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([p] {
            for (int i = 0; i < EACH; ++i) {
                queue_push(ev(p, i));
            }
        });
    }
    // The type expected next from each producer. Producers may interleave freely: after (1,0),
    // (3,0), (1,1) it holds {0, 2, 0, 1}.
    int next[PRODUCERS] = {};
    // Popping has to run while the producers push: 12000 events do not fit in the queue, so
    // joining first would never end.
    for (int k = 0; k < PRODUCERS * EACH; ++k) {
        const event e = queue_pop();
        // The source is used as an index below, so its range is checked first.
        ASSERT_GE(e.source, 0);
        ASSERT_LT(e.source, PRODUCERS);
        ASSERT_EQ(e.type, next[e.source]) << "producer " << e.source;
        ++next[e.source];
    }
    for (std::thread &t : producers) {
        t.join();
    }
    for (int p = 0; p < PRODUCERS; ++p) {
        EXPECT_EQ(next[p], EACH);
    }
}

TEST_F(EventQueue, RingIsReusedAtEveryOffset)
{
    int seq = 0;
    for (int i = 0; i < 40; ++i) {
        queue_push(ev(0, seq));
        EXPECT_EQ(queue_pop().type, seq);
        ++seq;
    }
    // Fill the queue to its 15 events starting from each slot in turn.
    for (int offset = 0; offset < EVENT_QUEUE_CAPACITY; ++offset) {
        queue_push(ev(0, -1));
        EXPECT_EQ(queue_pop().type, -1);
        // The types run on from round to round: the first round expects 40 to 54, the next starts
        // at 55. An event left over from an earlier round would therefore show up as a wrong type.
        const int first = seq;
        for (int i = 0; i < EVENT_QUEUE_CAPACITY - 1; ++i) {
            queue_push(ev(2, seq++));
        }
        for (int i = 0; i < EVENT_QUEUE_CAPACITY - 1; ++i) {
            const event e = queue_pop();
            EXPECT_EQ(e.source, 2);
            EXPECT_EQ(e.type, first + i) << "offset " << offset;
        }
    }
}

TEST_F(EventQueue, CleanupOfAnEmptyQueueReturnsAndFreesNothing)
{
    deleted_count = 0;
    // Tracking is on only around the cleanup, with the count reset before it, because the test
    // framework and strings delete memory too.
    tracking = true;
    queue_cleanup();
    tracking = false;
    EXPECT_EQ(deleted_count.load(), 0);

    // Still usable afterwards.
    queue_push(ev(3, 4));
    const event e = queue_pop();
    EXPECT_EQ(e.source, 3);
    EXPECT_EQ(e.type, 4);
}

struct EventQueueCleanup : testing::TestWithParam<test_profiles::named_profile> {
    void SetUp() override
    {
        program_profile_set(GetParam().profile);
        queue_init();
    }
};

TEST_P(EventQueueCleanup, FreesTheBatchesOfBatchEventsOnly)
{
    const program_profile &p = *GetParam().profile;
    const program_profile &other =
        GetParam().profile == &test_profiles::control_app ? test_profiles::comp_module : test_profiles::control_app;
    // With equal codes the other program's event would count as a batch event here, and its
    // expectation below would be wrong.
    ASSERT_NE(p.ev_pipe_batch, other.ev_pipe_batch);

    rx_batch *const own = one_message_batch();
    rx_batch *const quit_batch = one_message_batch();
    rx_batch *const other_code = one_message_batch();
    rx_batch *const other_source = one_message_batch();
    rx_batch *const other_type = one_message_batch();
    rx_batch *const last = one_message_batch();

    struct expectation {
        const char *what;
        rx_batch *batch;
        bool freed;
    };
    // The event type alone decides: a batch event from a different source is freed as well, while
    // a batch attached to any other type is left alone.
    const expectation expected[] = {
        {"batch event", own, true},
        {"quit event", quit_batch, false},
        {"other program's batch code", other_code, false},
        {"same type, other source", other_source, true},
        {"other type", other_type, false},
        {"last batch event", last, true},
    };
    // Seven events stay below the limit of 15, so these pushes return although nobody pops.
    queue_push(ev(p.src_pipe, p.ev_pipe_batch, own));
    queue_push(ev(p.src_pipe, p.ev_quit, quit_batch));
    queue_push(ev(other.src_pipe, other.ev_pipe_batch, other_code));
    // A batch event without a batch: cleanup must get past it, and it adds nothing to the count of
    // deletions.
    queue_push(ev(p.src_pipe, p.ev_pipe_batch, nullptr));
    queue_push(ev(42, p.ev_pipe_batch, other_source));
    queue_push(ev(p.src_pipe, 99, other_type));
    queue_push(ev(p.src_pipe, p.ev_pipe_batch, last));

    deleted_count = 0;
    tracking = true;
    queue_cleanup();
    tracking = false;

    int freed = 0;
    for (const expectation &e : expected) {
        // Exactly one deletion is asked for, so a batch freed twice fails as well as one that was
        // missed.
        EXPECT_EQ(times_deleted(e.batch), e.freed ? 1 : 0) << e.what;
        freed += e.freed;
    }
    // Three batches are to be freed, one deletion each, so the total must be 3.
    EXPECT_EQ(deleted_count.load(), freed) << "something else was freed";
    for (const expectation &e : expected) {
        // Goes by what was really deleted, not by the expectation, so that a failed check above
        // does not lead to a second free here.
        if (times_deleted(e.batch) == 0) {
            rx_batch_free(e.batch);
        }
    }

    // The queue is empty: the next pop gives the next push.
    queue_push(ev(5, 5));
    const event after = queue_pop();
    EXPECT_EQ(after.source, 5);
    EXPECT_EQ(after.type, 5);
}

INSTANTIATE_TEST_SUITE_P(Profiles, EventQueueCleanup, testing::ValuesIn(test_profiles::both),
                         [](const testing::TestParamInfo<test_profiles::named_profile> &info) {
                             // The profile's name becomes the suffix of the test name, so a
                             // failure shows which profile it belongs to.
                             return std::string(info.param.name);
                         });

} // namespace
