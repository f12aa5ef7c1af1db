// The application's keys: the shared keyboard thread with the application's
// key table, in the test process, reading a real pseudo-terminal (or a pipe)
// put in place of standard input, its events taken from the program's event
// queue. A hang is caught by the test's timeout.

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "event_queue.h"
#include "app_events.h"
#include "app_keys.h"
#include "keyboard.h"
#include "shared_data.h"

namespace {

class KeyboardThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        queue_init();
        saved_stdin = dup(STDIN_FILENO);
        ASSERT_GE(saved_stdin, 0);
    }
    void TearDown() override
    {
        if (keyboard.joinable()) {
            keyboard.join();
        }
        if (master >= 0) {
            close(master);
        }
        dup2(saved_stdin, STDIN_FILENO);
        close(saved_stdin);
        clearerr(stdin);
    }

    // Standard input becomes the slave of a new raw pty; keys are typed on
    // its master.
    void use_pty()
    {
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        dup2(slave, STDIN_FILENO);
        close(slave);
        clearerr(stdin);
    }

    void start() { keyboard = std::thread(keyboard_thread, &args); }

    void type(const std::string &keys)
    {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Pops `count` events; each must come from the keyboard.
    std::vector<int> pop_types(size_t count)
    {
        std::vector<int> types;
        for (size_t i = 0; i < count; ++i) {
            const event ev = queue_pop();
            EXPECT_EQ(ev.source, SRC_KEYBOARD);
            types.push_back(ev.type);
        }
        return types;
    }

    shared_data data{false, -1, -1};
    keyboard_args args{&data, APP_KEYS};
    std::thread keyboard;
    int master = -1;
    int saved_stdin = -1;
};

// Every byte but "q" and the zero byte, in one go: only the keys of the
// table give events, in the order typed; "q" then ends the thread with
// EV_QUIT.
TEST_F(KeyboardThreadTest, OnlyTableKeysGiveEvents)
{
    use_pty();
    start();
    std::string keys;
    for (int c = 1; c < 256; ++c) {
        if (c != 'q') {
            keys += static_cast<char>(c);
        }
    }
    type(keys);
    type("q");
    const std::vector<int> want = {EV_COMPUTE,       EV_COMPUTE,     EV_COMPUTE,     EV_COMPUTE, EV_COMPUTE,
                                   EV_ABORT,         EV_COMPUTE_LOCAL, EV_GET_VERSION, EV_CLEAR_BUFFER,
                                   EV_REFRESH,       EV_RESET_CHUNK, EV_SET_COMPUTE, EV_QUIT};
    EXPECT_EQ(pop_types(want.size()), want);
    keyboard.join();
}

TEST_F(KeyboardThreadTest, ZeroByteEndsLikeQuit)
{
    use_pty();
    start();
    type(std::string("15\0", 3));
    EXPECT_EQ(pop_types(3), (std::vector<int>{EV_COMPUTE, EV_COMPUTE, EV_QUIT}));
    keyboard.join();
}

// A quit flag set while the thread waits for a key is seen only after the
// next key, whose event still goes out.
TEST_F(KeyboardThreadTest, QuitFlagIsSeenAfterTheNextKey)
{
    use_pty();
    shared_set_quit(&data);
    start();
    type("s");
    EXPECT_EQ(pop_types(2), (std::vector<int>{EV_SET_COMPUTE, EV_QUIT}));
    keyboard.join();
}

// Keys typed while the queue is full wait and come out in order.
TEST_F(KeyboardThreadTest, FullQueueHoldsKeysBack)
{
    use_pty();
    start();
    const std::string keys = "1rags" "clp2r" "agsc1" "lp3ag";
    type(keys + "q");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::map<char, int> table = {{'1', EV_COMPUTE}, {'2', EV_COMPUTE},     {'3', EV_COMPUTE},
                                       {'r', EV_RESET_CHUNK}, {'a', EV_ABORT},   {'g', EV_GET_VERSION},
                                       {'s', EV_SET_COMPUTE}, {'c', EV_COMPUTE_LOCAL}, {'l', EV_CLEAR_BUFFER},
                                       {'p', EV_REFRESH}};
    std::vector<int> want;
    for (char k : keys) {
        want.push_back(table.at(k));
    }
    want.push_back(EV_QUIT);
    EXPECT_EQ(pop_types(want.size()), want);
    keyboard.join();
}

// A terminal that goes away (the read fails) and an input that ends both
// end the thread as "q" does.
TEST_F(KeyboardThreadTest, ReadErrorEndsTheThread)
{
    use_pty();
    start();
    type("p");
    EXPECT_EQ(pop_types(1), std::vector<int>{EV_REFRESH});
    close(master);
    master = -1;
    EXPECT_EQ(pop_types(1), std::vector<int>{EV_QUIT});
    keyboard.join();
}

TEST_F(KeyboardThreadTest, EndOfFileEndsTheThread)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    clearerr(stdin);
    start();
    ASSERT_EQ(write(fds[1], "c", 1), 1);
    EXPECT_EQ(pop_types(1), std::vector<int>{EV_COMPUTE_LOCAL});
    close(fds[1]);
    EXPECT_EQ(pop_types(1), std::vector<int>{EV_QUIT});
    keyboard.join();
}

} // namespace
