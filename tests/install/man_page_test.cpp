// The installed manual pages as man renders them: every page has its
// sections, renders without a warning, is found by name below the prefix,
// and names exactly the keys, options, default pipes and exit statuses that
// its command's --help names, so that the two cannot drift apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <sstream>

#include "install_fixture.h"

namespace {

using namespace install_test;

struct page_case {
    const char *program;
    std::vector<std::string> sections;
    std::vector<std::string> see_also; // the other programs it refers to
    size_t pipes = 2;                  // the default pipes its help and FILES name
};

void PrintTo(const page_case &c, std::ostream *os)
{
    *os << c.program;
}

const std::vector<std::string> COMMON_SECTIONS = {"NAME",  "SYNOPSIS",    "DESCRIPTION", "OPTIONS",
                                                  "FILES", "EXIT STATUS", "DIAGNOSTICS", "SEE ALSO"};

// COMMON_SECTIONS with each {extra, after} inserted after `after`, in turn.
std::vector<std::string> with(const std::vector<std::pair<std::string, std::string>> &extras)
{
    std::vector<std::string> sections = COMMON_SECTIONS;
    for (const auto &[extra, after] : extras) {
        sections.insert(std::find(sections.begin(), sections.end(), after) + 1, extra);
    }
    return sections;
}

const page_case PAGES[] = {
    {"comp_module", with({{"KEYS", "OPTIONS"}}), {"control_app(1)", "frame_tap(1)", "julia-make-fifos(1)"}},
    {"control_app", with({{"KEYS", "OPTIONS"}}), {"comp_module(1)", "frame_tap(1)", "julia-make-fifos(1)"}},
    {"frame_tap", with({{"LISTING", "OPTIONS"}, {"RECORD", "LISTING"}, {"EXAMPLES", "DIAGNOSTICS"}}),
     {"comp_module(1)", "control_app(1)", "julia-make-fifos(1)"}},
    {"julia-make-fifos", with({{"EXAMPLES", "DIAGNOSTICS"}}), {"comp_module(1)", "control_app(1)"}},
    {"peer_check", with({{"CASES", "DESCRIPTION"}, {"STATUSES", "CASES"}, {"EXAMPLES", "DIAGNOSTICS"}}),
     {"comp_module(1)", "control_app(1)", "frame_tap(1)"}, 0},
};

// The page as man shows it on an 80-column terminal, in plain ASCII.
command_result render(const std::string &page)
{
    return run_tool({"man", "--warnings", "-l", page}, "/", {"LC_ALL=C", "MANWIDTH=80"});
}

// The rendered sections by their headings: a heading is a line that starts
// in the first column, below the page's header line.
std::vector<std::pair<std::string, std::vector<std::string>>> sections_of(const std::string &rendered)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    const std::vector<std::string> lines = split_lines(rendered);
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i][0] != ' ') {
            sections.push_back({lines[i], {}});
        } else if (!sections.empty()) {
            sections.back().second.push_back(lines[i]);
        }
    }
    if (!sections.empty()) {
        sections.pop_back(); // the footer line
    }
    return sections;
}

std::vector<std::string> section(const std::string &rendered, const std::string &heading)
{
    for (const auto &[name, lines] : sections_of(rendered)) {
        if (name == heading) {
            return lines;
        }
    }
    return {};
}

// The items of a tag or an entry of the help, apart by ",", each named by
// its first word: "-h, --help" names -h and --help, "--record file"
// --record.
std::vector<std::string> item_names(const std::string &items)
{
    std::istringstream in(items);
    std::vector<std::string> names;
    for (std::string item; std::getline(in, item, ',');) {
        std::istringstream words(item);
        std::string name;
        words >> name;
        names.push_back(name);
    }
    return names;
}

// The tags of a section's tagged paragraphs (.TP): the text at column 7
// whose paragraph text stands at column 14. A short tag has its text beside
// it, at least two blanks on, and the text goes on at column 14 or ends
// there; a long tag stands alone, its text below it. (A line of a paragraph
// of its own is followed by one at column 7, unless it is the last, and the
// last is not justified.) Each tag gives the names of its items.
std::set<std::string> tags_of(const std::vector<std::string> &lines)
{
    constexpr size_t TAG = 7, TEXT = 14;
    const auto indent = [&](size_t i) { return i < lines.size() ? lines[i].find_first_not_of(' ') : std::string::npos; };
    std::set<std::string> tags;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (indent(i) != TAG) {
            continue;
        }
        std::string tag;
        const size_t end = line.find(' ', TAG);
        const bool text_beside = end != std::string::npos && end + 2 <= TEXT && line.size() > TEXT &&
                                 line.find_first_not_of(' ', end) == TEXT;
        if (text_beside && (indent(i + 1) == TEXT || indent(i + 1) == std::string::npos)) {
            tag = line.substr(TAG, end - TAG);
        } else if (!text_beside && indent(i + 1) == TEXT) {
            tag = line.substr(TAG);
        } else {
            continue;
        }
        for (const std::string &name : item_names(tag)) {
            tags.insert(name);
        }
    }
    return tags;
}

// The /tmp paths that `lines` name.
std::set<std::string> tmp_paths_in(const std::vector<std::string> &lines)
{
    std::set<std::string> paths;
    for (const std::string &line : lines) {
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            if (word.rfind("/tmp/", 0) == 0) {
                paths.insert(word.substr(0, word.find_last_not_of(".,)") + 1));
            }
        }
    }
    return paths;
}

// What the command's --help names.
struct help_names {
    std::set<std::string> options;  // the words of its "Usage:" lines that start with '-', and the
                                    // entries below "Options:"
    std::set<std::string> keys;     // the entries below "Keys ..."
    std::set<std::string> statuses; // the entries below "Exit status:"
    std::set<std::string> pipes;    // the /tmp paths it names outside its example command lines
};

// The names of an entry of a block of the help, a line indented by two
// blanks: the items of its first column, which ends at two blanks
// ("  -h, --help     print ..."). Lines indented further go on the entry
// above.
std::vector<std::string> entry_names(const std::string &line)
{
    if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') {
        return {};
    }
    return item_names(line.substr(2, line.find("  ", 2) - 2));
}

help_names names_in_help(const std::string &help)
{
    help_names names;
    std::vector<std::string> described; // the lines that are not example command lines
    std::string block; // the heading of the block the line is in
    for (const std::string &line : split_lines(help)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (line.empty()) {
            block.clear();
        } else if (line[0] != ' ') {
            block = line.substr(0, line.find_first_of(" :"));
        } else if (std::set<std::string> *entries = block == "Keys"      ? &names.keys
                                                    : block == "Exit"    ? &names.statuses
                                                    : block == "Options" ? &names.options
                                                                         : nullptr) {
            for (const std::string &name : entry_names(line)) {
                entries->insert(name);
            }
        }
        if (block == "Usage") {
            for (std::string word = first; !word.empty(); word.clear(), words >> word) {
                if (word.size() > 1 && word[0] == '-') {
                    names.options.insert(word);
                }
            }
        }
        // An example starts a command with the pipes of its own example.
        const bool example = !line.empty() && line[0] == ' ' && block != "Usage" &&
                             std::find(COMMANDS.begin(), COMMANDS.end(), first) != COMMANDS.end();
        if (!example) {
            described.push_back(line);
        }
    }
    names.pipes = tmp_paths_in(described);
    return names;
}

// The lines of a section as one line of words.
std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return joined_words(text);
}

class ManPage : public ::testing::TestWithParam<page_case> {
protected:
    installation inst;

    void SetUp() override { ASSERT_TRUE(inst.ok()) << inst.log(); }
};

TEST_P(ManPage, RendersWithItsSectionsAndIsFoundByName)
{
    const page_case &c = GetParam();
    const std::string page = inst.page(c.program);
    const command_result r = render(page);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "man's warnings";
    std::vector<std::string> headings;
    for (const auto &s : sections_of(r.out)) {
        headings.push_back(s.first);
    }
    EXPECT_EQ(headings, c.sections) << r.out;
    const std::string name = joined(section(r.out, "NAME"));
    EXPECT_EQ(name.rfind(std::string(c.program) + " - ", 0), 0u) << name;
    const std::string see_also = joined(section(r.out, "SEE ALSO"));
    for (const std::string &other : c.see_also) {
        EXPECT_NE(see_also.find(other), std::string::npos) << other << " missing: " << see_also;
    }
    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(joined({lines.back()}).rfind("julia_pipes " + VERSION + " ", 0), 0u) << "footer: " << lines.back();

    // The check lintian makes, in UTF-8 as well.
    const command_result utf8 = run_tool({"man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page}, "/",
                                         {"LC_ALL=C.UTF-8", "MANWIDTH=80"});
    EXPECT_EQ(utf8.status, 0) << utf8.err;
    EXPECT_EQ(utf8.err, "");

    // `man <name>` finds the installed page.
    const command_result found = run_tool({"man", "-M", inst.prefix + "/share/man", "-w", c.program});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, page + "\n");
}

TEST_P(ManPage, NamesWhatTheHelpNames)
{
    const page_case &c = GetParam();
    const command_result help = run_tool({inst.bin(c.program), "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const help_names names = names_in_help(help.out);
    ASSERT_FALSE(names.options.empty()) << help.out;
    ASSERT_FALSE(names.statuses.empty()) << help.out;
    ASSERT_EQ(names.pipes.size(), c.pipes) << help.out;
    const bool has_keys = std::find(c.sections.begin(), c.sections.end(), "KEYS") != c.sections.end();
    EXPECT_EQ(!names.keys.empty(), has_keys) << help.out;

    const command_result r = render(inst.page(c.program));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tags_of(section(r.out, "OPTIONS")), names.options) << r.out << "\n" << help.out;
    EXPECT_EQ(tags_of(section(r.out, "KEYS")), names.keys) << r.out << "\n" << help.out;
    EXPECT_EQ(tags_of(section(r.out, "EXIT STATUS")), names.statuses) << r.out << "\n" << help.out;
    EXPECT_EQ(tmp_paths_in(section(r.out, "FILES")), names.pipes) << r.out << "\n" << help.out;
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPage, ::testing::ValuesIn(PAGES),
                         [](const ::testing::TestParamInfo<page_case> &info) {
                             std::string name = info.param.program;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
