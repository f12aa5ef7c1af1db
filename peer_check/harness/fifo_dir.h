#pragma once
// A private folder with the two named pipes that the programs talk through.
// The folder is made with mkdtemp under $TMPDIR (or /tmp) and removed with
// everything in it when the object goes, so parallel tests never share a
// pipe.

#include <string>

struct fifo_dir {
    std::string path;      // the folder; empty when mkdtemp failed
    std::string to_module; // application -> module (the module reads it)
    std::string to_app;    // module -> application (the application reads it)

    // Makes the folder and, as asked, the FIFOs (mode 0600). The two path
    // strings are always set, so a test can pass a pipe that does not exist.
    explicit fifo_dir(bool make_to_module = true, bool make_to_app = true);
    ~fifo_dir();
    fifo_dir(const fifo_dir &) = delete;
    fifo_dir &operator=(const fifo_dir &) = delete;

    // True when the folder and every FIFO asked for were made.
    bool ok() const { return ok_; }

    // A path inside the folder; nothing is created.
    std::string file(const std::string &name) const;

    // Create things inside the folder for negative tests. Each returns the
    // path, or an empty string when the creation failed.
    std::string make_fifo(const std::string &name) const;
    std::string make_regular_file(const std::string &name, const std::string &content = "") const;
    std::string make_subdir(const std::string &name) const;

    // Removes one entry of the folder (file, FIFO or empty folder); returns
    // whether it was removed.
    bool remove(const std::string &name) const;

private:
    bool ok_ = false;
};
