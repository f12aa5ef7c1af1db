#include "fifo_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "temp_path.h"

fifo_dir::fifo_dir(bool make_to_module, bool make_to_app)
{
    path = make_temp_dir("julia-fifos");
    if (path.empty()) {
        return;
    }
    to_module = file("to_module");
    to_app = file("to_app");
    ok_ = true;
    if (make_to_module && make_fifo("to_module").empty()) {
        ok_ = false;
    }
    if (make_to_app && make_fifo("to_app").empty()) {
        ok_ = false;
    }
}

fifo_dir::~fifo_dir()
{
    if (!path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

std::string fifo_dir::file(const std::string &name) const
{
    return path + "/" + name;
}

std::string fifo_dir::make_fifo(const std::string &name) const
{
    const std::string p = file(name);
    return !path.empty() && mkfifo(p.c_str(), 0600) == 0 ? p : std::string();
}

std::string fifo_dir::make_regular_file(const std::string &name, const std::string &content) const
{
    if (path.empty()) {
        return std::string();
    }
    const std::string p = file(name);
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::string();
    }
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    return written ? p : std::string();
}

std::string fifo_dir::make_subdir(const std::string &name) const
{
    const std::string p = file(name);
    return !path.empty() && mkdir(p.c_str(), 0700) == 0 ? p : std::string();
}

bool fifo_dir::remove(const std::string &name) const
{
    return !path.empty() && std::remove(file(name).c_str()) == 0;
}
