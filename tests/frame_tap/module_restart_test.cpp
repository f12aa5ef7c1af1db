// The real comp_module behind the tap, a frame peer playing control_app in
// front of it. Started before the tap and the application, the module waits
// in the open of its output pipe as it would without the tap; quit and
// started again while the tap runs, it is served again, and the
// application's side sees what it would see without the tap: the hang-up,
// EPIPE while no module reads, the new module's announcement.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "flush_handshake.h"
#include "tap_fixture.h"
#include "text_util.h"

namespace {

using namespace tap_test;

constexpr const char *MODULE_PATH = TEST_BIN_DIR "/comp_module";
constexpr const char *STARTUP_HEX = "06 56 4f 4b 2d 53 45 4d 2d 32 98";
constexpr const char *VERSION_HEX = "05 01 00 01 f8";

std::unique_ptr<child_process> start_module(const tap_pipes &pipes)
{
    return std::make_unique<child_process>(std::vector<std::string>{MODULE_PATH, pipes.to_module, pipes.from_module});
}

// The module's answer to MSG_GET_VERSION as hex, asked once its receiver is
// past its start-up flush; what went wrong otherwise.
std::string version_reply(frame_peer &app)
{
    const handshake_result h = handshake_with_module(app, START_MS);
    if (!h.ok) {
        return "<" + h.error + ">";
    }
    if (!app.send(make_message(MSG_GET_VERSION))) {
        return "<cannot write MSG_GET_VERSION>";
    }
    const std::optional<frame> reply = app.read_frame(REPLY_MS);
    return reply ? hex_bytes(reply->raw) : "<none>";
}

TEST_F(TapTest, ModuleWaitsForTheApplicationAndCanBeRestarted)
{
    std::unique_ptr<child_process> comp = start_module(pipes);
    ASSERT_TRUE(comp->started());
    ASSERT_NO_FATAL_FAILURE(spawn());
    // Without a reader of the application's pipe nothing reads the module's
    // output, so the module still waits in its open, as it would alone.
    ASSERT_TRUE(tap->wait_for_stderr("INFO: app>mod: " + pipes.to_module + " has a reader", START_MS))
        << tap->stderr_text();
    sleep_ms(500);
    EXPECT_EQ(comp->stderr_text(), "") << "the module got past the open of its output";

    ASSERT_TRUE(app.open_reader(pipes.to_app));
    ASSERT_TRUE(app.open_writer(pipes.from_app, START_MS)) << tap->stderr_text();
    ASSERT_TRUE(comp->wait_for_stderr("INFO: Create thread 'Alarm' OK", START_MS)) << comp->stderr_text();
    const std::optional<frame> hello = app.read_frame(REPLY_MS);
    ASSERT_TRUE(hello.has_value()) << "the announcement did not pass";
    EXPECT_EQ(hex_bytes(hello->raw), STARTUP_HEX);
    EXPECT_EQ(version_reply(app), VERSION_HEX) << comp->stderr_text();

    // The module quits: the application's side sees the hang-up, and its
    // writes fail once the tap has let go of its pipe.
    ASSERT_TRUE(comp->send_keys("q"));
    ASSERT_EQ(comp->wait_exit(EXIT_MS), 0) << comp->stderr_text();
    EXPECT_EQ(app.drain(200), "");
    const std::string request = encode_frame(make_message(MSG_GET_VERSION));
    EXPECT_TRUE(wait_until([&] { return !app.send_bytes(request) && errno == EPIPE; }, REPLY_MS))
        << tap->stderr_text();

    // A new module is served at once: its announcement arrives, and so do
    // the answers to requests.
    comp = start_module(pipes);
    ASSERT_TRUE(comp->wait_for_stderr("INFO: Create thread 'Alarm' OK", START_MS)) << comp->stderr_text();
    const std::optional<frame> again = app.read_until(MSG_STARTUP, REPLY_MS);
    ASSERT_TRUE(again.has_value()) << tap->stderr_text();
    EXPECT_EQ(hex_bytes(again->raw), STARTUP_HEX);
    EXPECT_EQ(version_reply(app), VERSION_HEX) << comp->stderr_text();
    ASSERT_TRUE(comp->send_keys("q"));
    ASSERT_EQ(comp->wait_exit(EXIT_MS), 0) << comp->stderr_text();

    const std::string log = tap->stderr_text();
    for (const std::string &line : {
             "INFO: app>mod: the reader of " + pipes.to_module + " has gone: " + pipes.from_app + " closed\n",
             "INFO: mod>app: the writer of " + pipes.from_module + " hung up: " + pipes.to_app + " closed\n",
             "INFO: mod>app: bytes from " + pipes.from_module + " again: " + pipes.to_app + " opened\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
    }
    ASSERT_NO_FATAL_FAILURE(stop());
    const std::string listed = listing();
    EXPECT_EQ(count_of(listed, " mod>app MSG_STARTUP text=\"VOK-SEM-2\"\n"), 2u) << listed;
    EXPECT_GE(count_of(listed, " mod>app MSG_VERSION 1.0.1\n"), 2u) << listed;
}

} // namespace
