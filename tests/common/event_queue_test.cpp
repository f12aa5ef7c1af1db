// The bounded blocking event queue with real threads: capacity, blocking in
// both directions, order across producers, wrap-around, and that the
// batches events own are freed with them, once, by queue_cleanup and by
// queue_init. Deletions are seen through replaced global operator new and
// delete in this test program.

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

#include "mono_clock.h"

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

event ev(int source, int type, std::unique_ptr<rx_batch> batch = nullptr)
{
    return event{source, type, std::move(batch)};
}

std::unique_ptr<rx_batch> one_message_batch()
{
    auto batch = std::make_unique<rx_batch>();
    batch->msgs.push_back(message{});
    return batch;
}

struct EventQueue : testing::Test {
    void SetUp() override
    {
        queue_init();
    }
    void TearDown() override
    {
        queue_init(); // nothing of this test stays queued for the next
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
    struct sample {
        int source;
        int type;
        bool with_batch;
    };
    const sample samples[] = {{INT_MIN, INT_MAX, true}, {-1, 0, true}, {0, -1, false}};
    for (const sample &s : samples) {
        std::unique_ptr<rx_batch> batch = s.with_batch ? one_message_batch() : nullptr;
        const rx_batch *const sent = batch.get();
        std::atomic<bool> popped{false};
        event got{};
        std::thread consumer([&] {
            got = queue_pop();
            popped = true;
        });
        sleep_ms(200);
        EXPECT_FALSE(popped.load()) << "pop returned from an empty queue";
        queue_push(ev(s.source, s.type, std::move(batch)));
        EXPECT_TRUE(wait_until([&] { return popped.load(); }, 10000));
        consumer.join();
        EXPECT_EQ(got.source, s.source);
        EXPECT_EQ(got.type, s.type);
        EXPECT_EQ(got.batch.get(), sent) << "the batch itself comes out, not a copy";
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

// Whatever the source and type of an event, the batch it owns goes with it:
// freed once by queue_cleanup, or by queue_init for what an earlier run
// left queued; events without one free nothing of theirs.
TEST_F(EventQueue, EveryBatchLeftQueuedIsFreedOnceWithItsEvent)
{
    for (const char *how : {"queue_cleanup", "queue_init"}) {
        SCOPED_TRACE(how);
        struct queued {
            int source;
            int type;
            const rx_batch *batch;
        };
        std::vector<queued> pushed;
        const int codes[][2] = {{0, 6}, {1, 3}, {0, 5}, {42, 99}, {1, 2}};
        for (const auto &code : codes) {
            std::unique_ptr<rx_batch> batch = one_message_batch();
            pushed.push_back({code[0], code[1], batch.get()});
            queue_push(ev(code[0], code[1], std::move(batch)));
            queue_push(ev(code[0], code[1])); // the same codes without a batch
        }

        deleted_count = 0;
        tracking = true;
        if (std::string(how) == "queue_cleanup") {
            queue_cleanup();
        } else {
            queue_init();
        }
        tracking = false;
        for (const queued &q : pushed) {
            EXPECT_EQ(times_deleted(q.batch), 1) << "source " << q.source << " type " << q.type;
        }
        // Each batch and its one message's storage, nothing else.
        EXPECT_EQ(deleted_count.load(), 2 * static_cast<int>(pushed.size()));

        // The queue is empty: the next pop gives the next push.
        queue_push(ev(5, 5));
        const event after = queue_pop();
        EXPECT_EQ(after.source, 5);
        EXPECT_EQ(after.type, 5);
    }
}

} // namespace
