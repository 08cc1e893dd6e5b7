// A file read while another (a program or a thread) writes it: the first
// new file in a directory, read as it grows, so that its reader need not
// wait for the writer to finish. Where the writer makes its file under a
// scratch name and renames it, the file read proves at the end to be the
// one at the final name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/file_io.hpp"

namespace kithost {

class FollowedFile {
public:
    // `ended` tells whether the writer has finished; names in `ignored`
    // are files of the directory that the writer does not write. A file
    // `read_once` is a private copy that nobody reads again: what has been
    // read of it is given back to its filesystem as the reading goes on
    // (its length stays).
    FollowedFile(std::filesystem::path dir, std::vector<std::string> ignored, std::function<bool()> ended,
                 bool read_once = false);
    // Waits for the writer's file to appear; false when the writer ended
    // first, or what appeared is no regular file.
    bool open();
    // As read(2): the bytes written so far (waiting while none is new and
    // the writer is at work); 0 once the writer has ended and all is read.
    ssize_t read(char* buf, std::size_t n);
    // As read, but up to `n` bytes go from the file to `out` in the kernel
    // (sendfile), never through a buffer here; -1 with errno EINVAL where
    // `out` takes no such copy (then read() goes on where this stopped).
    ssize_t send_to(int out, std::size_t n);
    // After the end: the file read is `final`, and every byte of it was read.
    bool is_whole(const std::filesystem::path& final) const;

private:
    // One step of reading: `step` moves what is new, as read(2) would.
    template <typename Step>
    ssize_t follow(Step step);
    std::filesystem::path dir_;
    std::vector<std::string> ignored_;
    std::function<bool()> ended_;
    davo::Fd fd_;
    bool read_once_;
    std::uint64_t read_ = 0;
    std::uint64_t given_back_ = 0;
    bool last_read_ = false;
};

}  // namespace kithost
