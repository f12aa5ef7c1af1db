#include "temp_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// "<temp_root()>/<prefix>-XXXXXX" as a writable, terminated buffer.
std::vector<char> name_template(const std::string &prefix)
{
    const std::string name = temp_root() + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    return buf;
}

} // namespace

std::string temp_root()
{
    const char *base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

std::string make_temp_dir(const std::string &prefix)
{
    std::vector<char> buf = name_template(prefix);
    return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
}

int open_unnamed_temp_file(const std::string &prefix)
{
    std::vector<char> buf = name_template(prefix);
    const int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) {
        unlink(buf.data());
    }
    return fd;
}

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
