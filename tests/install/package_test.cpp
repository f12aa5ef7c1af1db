// The packages that cpack makes of the programs' own build, in a folder of
// each test's: the .deb has the name, fields and files the install page
// gives,
// stripped binaries, dependencies found from the binaries, Debian's
// copyright and changelog made from LICENSE and CHANGELOG.md, hardened
// programs, and lintian finds no error in it, no hardening tag, and no
// warning that the install page does not list; the .tar.gz holds what
// cmake --install installs.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "install_fixture.h"

namespace {

using namespace install_test;

bool have(const std::string &tool)
{
    return run_tool({"sh", "-c", "command -v \"$0\"", tool}).status == 0;
}

class Package : public ::testing::Test {
protected:
    fifo_dir out{false, false}; // where cpack writes, and what a test unpacks

    // Runs cpack with one generator in the programs' build, writing into
    // `out`; returns the path of the one package it made, or "".
    std::string make(const std::string &generator, const std::string &suffix)
    {
        const command_result r = run_tool({CPACK, "-G", generator, "-B", out.path}, BUILD_DIR);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> made;
        for (const std::string &file : files_below(out.path)) {
            if (file.find('/') == std::string::npos && file.size() > suffix.size() &&
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
                made.push_back(file);
            }
        }
        EXPECT_EQ(made.size(), 1u) << r.out;
        return made.size() == 1 ? out.path + "/" + made[0] : std::string();
    }

    // The .deb, with the architecture in its name.
    std::string make_deb()
    {
        const std::string deb = make("DEB", ".deb");
        const command_result arch = run_tool({"dpkg", "--print-architecture"});
        EXPECT_EQ(deb, out.path + "/" + PACKAGE + "_" + VERSION + "_" + arch.out.substr(0, arch.out.find('\n')) + ".deb");
        return deb;
    }

    // The .deb made and unpacked: the folder holding its files, or "" when
    // it could not be made or unpacked (the failure is reported).
    std::string unpack_deb()
    {
        const std::string deb = make_deb();
        if (deb.empty()) {
            return std::string();
        }
        const std::string root = out.path + "/root";
        const command_result unpacked = run_tool({"dpkg-deb", "-x", deb, root});
        EXPECT_EQ(unpacked.status, 0) << unpacked.err;
        return unpacked.status == 0 ? root : std::string();
    }
};

#define SKIP_WITHOUT_DPKG()                                                                                          \
    if (!have("dpkg")) {                                                                                             \
        GTEST_SKIP() << "no dpkg here: CPack makes no .deb";                                                         \
    }

std::string field(const std::string &deb, const std::string &name)
{
    const command_result r = run_tool({"dpkg-deb", "-f", deb, name});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST_F(Package, DebHasTheFieldsAndTheFilesTheInstallPageLists)
{
    SKIP_WITHOUT_DPKG();
    const std::string deb = make_deb();
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(field(deb, "Package"), PACKAGE + "\n");
    EXPECT_EQ(field(deb, "Version"), VERSION + "\n");
    EXPECT_EQ(field(deb, "Maintainer"), "julia_pipes maintainers <maintainers@julia-pipes.invalid>\n");
    EXPECT_EQ(field(deb, "Section"), "graphics\n");
    EXPECT_EQ(field(deb, "Priority"), "optional\n");
    // A one-line summary, then the long description's indented lines.
    const std::vector<std::string> description = split_lines(field(deb, "Description"));
    ASSERT_GE(description.size(), 3u);
    EXPECT_NE(description[0].find("Julia set"), std::string::npos) << description[0];
    for (size_t i = 1; i < description.size(); ++i) {
        EXPECT_EQ(description[i].rfind(" ", 0), 0u) << description[i];
        EXPECT_LE(description[i].size(), 80u) << description[i];
    }
    // dpkg-shlibdeps' findings: the C and C++ run-times, SDL2 and Xlib (for
    // peer_check), with versions.
    const std::string depends = field(deb, "Depends");
    for (const char *library : {"libc6 (>= ", "libstdc++6 (>= ", "libsdl2-2.0-0 (>= ", "libx11-6"}) {
        EXPECT_NE(depends.find(library), std::string::npos) << library << " missing: " << depends;
    }
    // peer_check starts Xvfb only for a window without DISPLAY.
    EXPECT_EQ(field(deb, "Recommends"), "xvfb\n");

    const command_result contents = run_tool({"dpkg-deb", "--contents", deb});
    ASSERT_EQ(contents.status, 0) << contents.err;
    std::vector<std::string> files;
    for (const std::string &line : split_lines(contents.out)) {
        // "-rwxr-xr-x root/root 35552 2026-12-24 12:16 ./usr/bin/comp_module"
        std::istringstream words(line);
        std::string mode, owner, size, date, time, path;
        words >> mode >> owner >> size >> date >> time >> path;
        SCOPED_TRACE(line);
        EXPECT_EQ(owner, "root/root");
        ASSERT_EQ(path.rfind("./usr/", 0), 0u);
        if (mode[0] == 'd') {
            EXPECT_EQ(mode, "drwxr-xr-x");
            continue;
        }
        files.push_back(path.substr(6));
        EXPECT_EQ(mode, path.rfind("./usr/bin/", 0) == 0 ? "-rwxr-xr-x" : "-rw-r--r--");
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, readme_file_list(install_route::deb));
}

// True when the gzip file at `path` carries neither a name nor a time stamp
// (gzip -n), as Debian wants its compressed documents.
bool gzip_without_name_and_time(const std::string &path)
{
    const std::string bytes = read_text_file(path);
    constexpr unsigned char FNAME = 0x08;
    return bytes.size() > 10 && (static_cast<unsigned char>(bytes[3]) & FNAME) == 0 &&
           bytes.compare(4, 4, std::string(4, '\0')) == 0;
}

TEST_F(Package, DebHoldsStrippedProgramsAndDebiansFormsOfTheNotices)
{
    SKIP_WITHOUT_DPKG();
    const std::string root = unpack_deb();
    ASSERT_FALSE(root.empty());

    for (const std::string &program : BINARIES) {
        SCOPED_TRACE(program);
        const command_result sections = run_tool({"readelf", "--section-headers", "--wide", root + "/usr/bin/" + program});
        ASSERT_EQ(sections.status, 0) << sections.err;
        EXPECT_NE(sections.out.find(" .text "), std::string::npos) << sections.out;
        EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << "not stripped";
        EXPECT_EQ(sections.out.find(".debug_"), std::string::npos) << "not stripped";
    }

    const std::string doc = root + "/usr/share/doc/" + PACKAGE;
    // copyright: Debian's machine-readable format, the licence's holder and
    // every line of its terms.
    const std::string copyright = read_text_file(doc + "/copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 The julia_pipes authors\nLicense: Expat\n"),
              std::string::npos)
        << copyright;
    const std::string license = read_text_file(SOURCE_DIR + "/LICENSE");
    const size_t terms = license.find("Permission is hereby granted");
    ASSERT_NE(terms, std::string::npos);
    for (const std::string &line : split_lines(license.substr(terms))) {
        EXPECT_NE(copyright.find("\n " + (line.empty() ? std::string(".") : line) + "\n"), std::string::npos) << line;
    }

    // changelog.gz: a Debian changelog whose latest entry is this release.
    EXPECT_TRUE(gzip_without_name_and_time(doc + "/changelog.gz"));
    const command_result changelog = run_tool({"sh", "-c", "gzip -dc \"$0\" >\"$1\"", doc + "/changelog.gz", out.path + "/changelog"});
    ASSERT_EQ(changelog.status, 0) << changelog.err;
    const command_result parsed = run_tool({"dpkg-parsechangelog", "-l", out.path + "/changelog", "-S", "Version"});
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.out, VERSION + "\n");
    for (const std::string &command : COMMANDS) {
        EXPECT_TRUE(gzip_without_name_and_time(root + "/usr/share/man/man1/" + command + ".1.gz")) << command;
    }
}

// lintian's tags, "E: julia-pipes: <tag> ..." for an error, "W: ..." for a
// warning; every warning must be listed on the install page.
TEST_F(Package, LintianFindsNoErrorNoHardeningTagAndNoWarningTheInstallPageDoesNotList)
{
    SKIP_WITHOUT_DPKG();
    const std::string deb = make_deb();
    ASSERT_FALSE(deb.empty());
    // Informational and pedantic tags are shown too, for the record.
    const command_result r = run_tool({"lintian", "--display-info", "--pedantic", deb});
    std::printf("lintian --display-info --pedantic %s\n%s%s", deb.c_str(), r.out.c_str(), r.err.c_str());
    EXPECT_EQ(r.status, 0) << "lintian failed (an error tag, or lintian itself)";
    const std::string listed = install_page();
    for (const std::string &line : split_lines(r.out)) {
        std::istringstream words(line);
        std::string level, package, tag;
        words >> level >> package >> tag;
        EXPECT_NE(level, "E:") << line;
        // The binaries are built hardened: no tag of any level may say
        // otherwise (hardening-no-bindnow, hardening-no-fortify-functions,
        // hardening-no-pie, hardening-no-relro, ...).
        EXPECT_NE(tag.rfind("hardening-", 0), 0u) << line;
        if (level == "W:") {
            EXPECT_NE(listed.find("`" + tag + "`"), std::string::npos) << "a warning " << INSTALL_PAGE << " does not list: " << line;
        }
    }
}

// What lintian's hardening tags look at, and the stack canaries, which it
// no longer checks, read off each packaged program with readelf.
TEST_F(Package, DebProgramsAreHardened)
{
    SKIP_WITHOUT_DPKG();
    const std::string root = unpack_deb();
    ASSERT_FALSE(root.empty());
    for (const std::string &program : BINARIES) {
        SCOPED_TRACE(program);
        const std::string path = root + "/usr/bin/" + program;
        const command_result header = run_tool({"readelf", "--file-header", path});
        EXPECT_NE(header.out.find("DYN (Position-Independent Executable file)"), std::string::npos) << header.out;
        const command_result segments = run_tool({"readelf", "--program-headers", "--wide", path});
        EXPECT_NE(segments.out.find("GNU_RELRO"), std::string::npos) << segments.out;
        const command_result dynamic = run_tool({"readelf", "--dynamic", path});
        EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << dynamic.out;
        const command_result symbols = run_tool({"readelf", "--dyn-syms", "--wide", path});
        EXPECT_NE(symbols.out.find(" __stack_chk_fail"), std::string::npos) << "no stack canaries";
        EXPECT_NE(symbols.out.find(" __fprintf_chk"), std::string::npos) << "no checked functions (_FORTIFY_SOURCE)";
        // No unchecked variant of what the programs print with.
        EXPECT_EQ(symbols.out.find(" fprintf@"), std::string::npos) << symbols.out;
    }
}

TEST_F(Package, TarballHoldsWhatCmakeInstallInstalls)
{
    const std::string tarball = make("TGZ", ".tar.gz");
    ASSERT_FALSE(tarball.empty());
    const std::string top = PACKAGE + "-" + VERSION + "-Linux";
    EXPECT_EQ(tarball, out.path + "/" + top + ".tar.gz");
    const std::string root = out.path + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    const command_result unpacked = run_tool({"tar", "-xzf", tarball, "-C", root});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    std::vector<std::string> want;
    for (const std::string &file : readme_file_list(install_route::cmake_install)) {
        want.push_back(top + "/" + file);
    }
    EXPECT_EQ(files_below(root), want);
}

} // namespace
