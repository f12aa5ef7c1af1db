/*
 * Picks lines out of Markdown text. block_lines() collects fenced blocks for shell_lines() and
 * text_block_lines(), and markdown_section() returns Markdown again, so its result can be passed
 * to either.
 */
#include "readme_text.h"

#include <fstream>
#include <sstream>

#include "text_util.h"

namespace {

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The lines of the ```<kind> blocks of `markdown`, as they stand.
std::vector<std::string> block_lines(const std::string &markdown, const std::string &kind, bool first_only)
{
    std::vector<std::string> lines;
    bool in_block = false;
    for (const std::string &line : split_lines(markdown)) {
        if (starts_with(line, "```")) {
            if (in_block && first_only) {
                break;
            }
            // Inside a wanted block any fence closes it; outside, only a line that is exactly the
            // opening fence of this kind starts one. Both fences of another kind of block leave
            // the flag false.
            in_block = !in_block && line == "```" + kind;
            continue;
        }
        if (in_block) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace

std::string read_text_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> shell_lines(const std::string &markdown)
{
    std::vector<std::string> lines;
    for (std::string line : block_lines(markdown, "sh", false)) {
        // The space keeps a '#' inside a word. In "make  # build" the cut at index 5 leaves "make
        // ", and the loop below removes the last space.
        const size_t hash = line.find(" #");
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

namespace {

// The level of a heading line ("## X" is 2), 0 for any other line.
size_t heading_level(const std::string &line)
{
    const size_t hashes = line.find_first_not_of('#');
    // A space must follow the hashes, so "#include" gives 0, as does a line of hashes alone.
    return hashes != std::string::npos && hashes > 0 && line[hashes] == ' ' ? hashes : 0;
}

} // namespace

std::string markdown_section(const std::string &markdown, const std::string &heading)
{
    std::string section;
    size_t level = 0; // of the section's heading, once found
    for (const std::string &line : split_lines(markdown)) {
        const size_t here = heading_level(line);
        // Deeper headings stay inside: a section of level 2 runs on through level 3 and ends at
        // the next heading of level 1 or 2.
        if (level > 0 && here > 0 && here <= level) {
            break;
        }
        if (level == 0 && here > 0 && line.substr(here + 1) == heading) {
            level = here;
        }
        if (level > 0) {
            section += line + "\n";
        }
    }
    return section;
}

std::vector<std::string> text_block_lines(const std::string &markdown)
{
    return block_lines(markdown, "text", true);
}

bool install_example_runs(const std::string &line)
{
    // "sudo " rules a line out wherever it stands, the two cmake forms only at its start; "cmake
    // --install build" passes.
    return line.find("sudo ") == std::string::npos && !starts_with(line, "cmake -S ") &&
           !starts_with(line, "cmake --build ");
}
