#pragma once
// The README as the tests read it: its shell examples, its sections and the
// file list of its "Installing" section. The README's examples test checks
// that every shell example is run by some test or known not to be; the
// install suite runs the examples of "Installing" that need no root.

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

// Whether the install suite runs this command line of the "Installing"
// section: everything but what needs root (sudo) and the configure and build
// steps, which its own build of the programs stands in for.
bool install_example_runs(const std::string &line);
