#pragma once
// The tests of the pipe functions: a FIFO of their own in a private folder,
// with SIGPIPE ignored as the programs ignore it.

#include <gtest/gtest.h>

#include <string>

#include "fifo_dir.h"
#include "process.h"

struct FifoTest : testing::Test {
    fifo_dir dir{false, false};
    std::string fifo;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty()) << "mkdtemp failed";
        fifo = dir.make_fifo("pipe");
        ASSERT_FALSE(fifo.empty()) << "mkfifo failed";
        process_ignore_sigpipe();
    }
};
