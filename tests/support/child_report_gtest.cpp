// Linked into every test program (an object that test_support brings): a
// child that reported a sanitizer finding fails the running test.

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

namespace {

void fail_test(const std::string &reports)
{
    ADD_FAILURE() << "the program reported a sanitizer finding:\n" << reports;
}

const bool installed = [] {
    child_sanitizer_report = fail_test;
    return true;
}();

} // namespace
