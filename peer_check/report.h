#pragma once
// How results are shown: a line per case (with the expected and observed
// lines of a FAIL or a WARN, and the transcript with -v), the summary line,
// and the JUnit XML file.

#include <string>
#include <vector>

#include "cases.h"

// The status a case counts with: a WARN is a FAIL under --strict.
verdict counted_status(const case_result &r, bool strict);

// "PASS  module.version.reply  MSG_VERSION 1.0.1 after 2 ms", then for a
// FAIL or WARN the indented "expected:" and "observed:" lines, and with
// `verbose` the transcript. Ends with a line end.
std::string case_text(const check_case &c, const case_result &r, bool strict, bool verbose);

struct run_counts {
    int pass = 0, fail = 0, warn = 0, info = 0, skip = 0;
};
void count_result(run_counts *counts, verdict v);

// "peer_check module: 31 cases, 30 PASS, 0 FAIL, 0 WARN, 1 INFO, 0 SKIP in 23.4 s"
std::string summary_line(role who, const run_counts &counts, double seconds);

// Writes the results as JUnit XML: a testsuite per group, a testcase per
// case, a failure with the expected and observed lines for each FAIL (and
// each WARN under --strict), a skipped element for each SKIP. Returns false
// when the file cannot be written.
bool write_junit(const std::string &path, role who, const std::vector<const check_case *> &cases,
                 const std::vector<case_result> &results, bool strict, double seconds);
