// scripts/make-fifos.sh on private paths, as a user runs it from the tree:
// it makes the FIFOs that are missing, keeps the good ones, takes other
// users' access away from a FIFO of this user's that grants it, and refuses,
// with the programs' own reasons, every other path that the programs would
// refuse, leaving it as it was. The installed copy, julia-make-fifos, goes
// through the same checks in the install suite.

#include <gtest/gtest.h>

#include "make_fifos_check.h"

namespace {

const std::vector<std::string> SCRIPT = {"bash", TEST_SOURCE_DIR "/scripts/make-fifos.sh"};

TEST(MakeFifos, MakesKeepsAndRefusesAsTheProgramsDo)
{
    expect_make_fifos_behaviour(SCRIPT, "make-fifos");
}

TEST(MakeFifos, OptionsHelpAndDashedPaths)
{
    expect_make_fifos_help(SCRIPT, "make-fifos");
}

} // namespace
