// control_app against a scripted module that sends frames exactly where the
// real one can: the rest of a chunk after the user aborted and started
// again, a chunk streamed after the module's own abort, and a pipe to the
// module that is full when the next chunk is to be requested. Each picture
// must end complete and exact, without a key.

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.h"
#include "mono_clock.h"
#include "text_util.h"

namespace {

using namespace app_test;

constexpr const char *CID_WARNING = "WARN: received compute data has cid ";

class LateFramesTest : public ControlAppTest {
protected:
    std::vector<uint8_t> grid = std::vector<uint8_t>(static_cast<size_t>(expected::W) * expected::H, 0);

    // Plays the module for chunks `first` to `end` - 1: reads each chunk's
    // request, answers it, streams the chunk and its MSG_DONE.
    void serve_from(int first, int end = expected::CHUNKS)
    {
        for (int k = first; k < end; ++k) {
            ASSERT_NO_FATAL_FAILURE(expect_request(k));
            ASSERT_TRUE(peer.send(make_message(MSG_OK)));
            ASSERT_TRUE(peer.send_bytes(chunk_frames(k, pattern_count)));
            put_chunk(&grid, k, pattern_count);
        }
    }

    // The picture is complete, nothing more is asked, and no data was
    // placed against the wrong chunk: the log from `from` on counts 100
    // chunks, and data of another chunk was told only for the stale chunk
    // `stale_cid` (-1: none).
    void expect_complete_picture(size_t from = 0, int stale_cid = -1)
    {
        expect_nothing_sent();
        EXPECT_TRUE(expected::window_shows(expected::colours(grid)));
        const std::string log = app->stderr_text().substr(from);
        EXPECT_EQ(count_of(log, "INFO: Module reports the computation is done computing: 1\n"),
                  static_cast<size_t>(expected::CHUNKS));
        const std::string stale = std::string(CID_WARNING) + std::to_string(stale_cid) + " which";
        EXPECT_EQ(count_of(log, CID_WARNING), stale_cid < 0 ? 0u : count_of(log, stale)) << log.substr(0, 3000);
        keys("q");
        expect_clean_exit();
    }
};

// "a" and "1" typed while chunk k streams. The module reads the abort only
// after the chunk: the rest of it and its MSG_DONE come before the abort's
// MSG_OK. They must not count for the new chunk 0, whose request the module
// answers next; for k = 0 the stale frames even carry chunk 0's id.
class StaleDoneTest : public LateFramesTest, public ::testing::WithParamInterface<int> {};

TEST_P(StaleDoneTest, StaleDoneBeforeTheAbortsAnswerCountsForNothing)
{
    const int k = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    keys("1");
    ASSERT_NO_FATAL_FAILURE(serve_from(0, k));
    ASSERT_NO_FATAL_FAILURE(expect_request(k));
    ASSERT_TRUE(peer.send(make_message(MSG_OK)));
    const std::string chunk = chunk_frames(k, pattern_count);
    const size_t half = 6 * (expected::CHUNK_W * expected::CHUNK_H / 2);
    ASSERT_TRUE(peer.send_bytes(chunk.substr(0, half)));

    // The picture so far is all in the log before the restart is marked:
    // the line of the request for chunk k comes last.
    const std::string asked = k == 0 ? "INFO: New computation chunk id: 0 for part 64 x 48\n"
                                     : "INFO: Prepare new chunk of data cid: " + std::to_string(k) + "\n";
    ASSERT_TRUE(app->wait_for_stderr(asked, FRAME_MS)) << app->stderr_text();
    const size_t restart = app->stderr_text().size();
    keys("a1");
    EXPECT_EQ(next_frame(), "02 fd");
    ASSERT_NO_FATAL_FAILURE(expect_request(0));
    // What the module sent before it read the abort.
    ASSERT_TRUE(peer.send_bytes(chunk.substr(half)));
    ASSERT_TRUE(peer.send(make_message(MSG_OK))); // the abort's
    ASSERT_TRUE(peer.send(make_message(MSG_OK))); // chunk 0's
    ASSERT_TRUE(peer.send_bytes(chunk_frames(0, pattern_count)));
    put_chunk(&grid, 0, pattern_count);
    ASSERT_NO_FATAL_FAILURE(serve_from(1));
    ASSERT_NO_FATAL_FAILURE(expect_complete_picture(restart, k));
}

INSTANTIATE_TEST_SUITE_P(AbortedDuringChunk, StaleDoneTest, ::testing::Values(0, 5));

// The module's own abort (its key a) came before it read the request for
// chunk k: it answers that request and streams chunk k all the same. The
// user starts again when the abort arrives, before chunk k's MSG_DONE: chunk
// k counts for nothing and the new picture is complete.
TEST_F(LateFramesTest, ChunkStreamedAfterTheModulesOwnAbortCountsForNothing)
{
    ASSERT_NO_FATAL_FAILURE(start());
    keys("1");
    ASSERT_NO_FATAL_FAILURE(serve_from(0, 3));
    ASSERT_NO_FATAL_FAILURE(expect_request(3));
    ASSERT_TRUE(peer.send(make_message(MSG_ABORT)));
    ASSERT_TRUE(app->wait_for_stderr("INFO: Abort from Module\n", FRAME_MS));
    const size_t restart = app->stderr_text().size();
    keys("1");
    ASSERT_NO_FATAL_FAILURE(expect_request(0));
    ASSERT_TRUE(peer.send(make_message(MSG_OK))); // chunk 3's request
    ASSERT_TRUE(peer.send_bytes(chunk_frames(3, pattern_count)));
    ASSERT_TRUE(peer.send(make_message(MSG_OK))); // chunk 0's
    ASSERT_TRUE(peer.send_bytes(chunk_frames(0, pattern_count)));
    put_chunk(&grid, 0, pattern_count);
    ASSERT_NO_FATAL_FAILURE(serve_from(1));
    ASSERT_NO_FATAL_FAILURE(expect_complete_picture(restart, 3));
}

// Requests that never reach the module (lost in a tap that was stopped, or
// in the start-up flush of a module that restarted) leave their replies
// owed for good: every later reply would be taken for an older request's,
// and no chunk would count again. Here the module gets chunk 20's request
// and a version request and answers neither. Once it has answered nothing
// for two seconds, "a" gives them up (one line says so), and "1" then gives
// the whole picture. Typed before, "a" gives up nothing.
TEST_F(LateFramesTest, RequestsNeverAnsweredAreGivenUpByAnAbortOnceTheModuleIsQuiet)
{
    ASSERT_NO_FATAL_FAILURE(start());
    keys("1");
    ASSERT_NO_FATAL_FAILURE(serve_from(0, 20));
    ASSERT_NO_FATAL_FAILURE(expect_request(20)); // lost
    keys("g");
    EXPECT_EQ(next_frame(), "04 fb"); // lost too
    const std::string given_up = "WARN: the module has answered nothing for 2 s: 2 requests are no longer waited for\n";
    keys("a");
    EXPECT_EQ(next_frame(), "02 fd");
    const size_t before_ok = app->stderr_text().size();
    ASSERT_TRUE(peer.send(make_message(MSG_OK)));
    ASSERT_TRUE(app->wait_for_stderr("INFO: Receive ok from module\n", FRAME_MS, before_ok));
    EXPECT_EQ(count_of(app->stderr_text(), given_up), 0u) << "given up while the module was not quiet";

    sleep_ms(2100); // the module has answered nothing since
    const size_t restart = app->stderr_text().size();
    keys("a");
    EXPECT_EQ(next_frame(), "02 fd");
    ASSERT_TRUE(app->wait_for_stderr(given_up, FRAME_MS, restart)) << app->stderr_text().substr(restart);
    ASSERT_TRUE(peer.send(make_message(MSG_OK)));
    keys("1");
    grid.assign(grid.size(), 0);
    ASSERT_NO_FATAL_FAILURE(serve_from(0));
    ASSERT_NO_FATAL_FAILURE(expect_complete_picture(restart));
}

// The module stops reading while keys fill its pipe; the request for the
// next chunk finds no room and is refused. Once the module reads again the
// request goes out by itself and the picture completes.
TEST_F(LateFramesTest, RequestRefusedForWantOfRoomGoesOutOnceThereIsRoom)
{
    ASSERT_NO_FATAL_FAILURE(start());
    constexpr int PIPE_BYTES = 4096;
    ASSERT_EQ(fcntl(peer.fd_read, F_SETPIPE_SZ, PIPE_BYTES), PIPE_BYTES);
    keys("1");
    ASSERT_NO_FATAL_FAILURE(serve_from(0, 3));
    ASSERT_NO_FATAL_FAILURE(expect_request(3));
    ASSERT_TRUE(peer.send(make_message(MSG_OK)));

    // The module computes chunk 3 and does not read meanwhile.
    const size_t get_versions = PIPE_BYTES / 2 + 100;
    keys(std::string(get_versions, 'g'));
    ASSERT_TRUE(app->wait_for_stderr("ERROR: send_message() does not send all bytes of the message!\n", FRAME_MS));
    ASSERT_TRUE(wait_until(
        [&] { return count_of(app->stderr_text(), "INFO: Get version requested\n") == get_versions; }, FRAME_MS));
    ASSERT_TRUE(peer.send_bytes(chunk_frames(3, pattern_count)));
    put_chunk(&grid, 3, pattern_count);
    ASSERT_TRUE(app->wait_for_stderr("INFO: Prepare new chunk of data cid: 4\n", FRAME_MS));

    // It reads again: every request that went in is answered, in order.
    size_t answered = 0;
    for (;;) {
        const std::optional<frame> f = peer.read_frame(FRAME_MS);
        ASSERT_TRUE(f.has_value()) << answered << " answered, then nothing\n" << app->stderr_text().substr(0, 2000);
        ASSERT_TRUE(f->ok);
        if (f->msg.type == MSG_COMPUTE) {
            EXPECT_EQ(f->msg.data.compute.cid, 4);
            break;
        }
        ASSERT_EQ(f->msg.type, MSG_GET_VERSION);
        ASSERT_TRUE(peer.send(make_version(1, 0, 1)));
        ++answered;
    }
    EXPECT_GT(answered, 0u);
    EXPECT_LT(answered, get_versions) << "the pipe never filled";
    ASSERT_TRUE(peer.send(make_message(MSG_OK)));
    ASSERT_TRUE(peer.send_bytes(chunk_frames(4, pattern_count)));
    put_chunk(&grid, 4, pattern_count);
    ASSERT_NO_FATAL_FAILURE(serve_from(5));
    ASSERT_NO_FATAL_FAILURE(expect_complete_picture());
}

} // namespace
