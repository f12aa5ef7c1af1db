#pragma once
// The README and the pages of docs/ as the tests read them: their shell
// examples, their sections and the file list of the install page
// (docs/install.md). The README's examples test checks that every shell
// example is run by some test or known not to be; the install suite runs the
// install page's recipes that need no root.

#include <string>
#include <vector>

// The whole file; "" when it cannot be read.
std::string read_text_file(const std::string &path);

// The command lines of the ```sh blocks of `markdown`, comments (from " #")
// and trailing blanks stripped, empty lines left out.
std::vector<std::string> shell_lines(const std::string &markdown);

// The section headed `heading` ("## <heading>", "### <heading>", ...) of
// `markdown`, its subsections included, up to the next heading of its level
// or above; "" when there is none.
std::string markdown_section(const std::string &markdown, const std::string &heading);

// The lines of the first ```text block of `markdown`.
std::vector<std::string> text_block_lines(const std::string &markdown);

// Whether the install suite runs this command line of the install page:
// everything but what needs root (sudo) and the configure and build steps,
// which its own build of the programs stands in for.
bool install_example_runs(const std::string &line);
