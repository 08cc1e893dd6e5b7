// Files the library owns for the length of one call: descriptors that close
// themselves, outputs that appear only when complete, temporaries that go away.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace davo {

// A move-only file descriptor. The destructor closes quietly; writers call
// close() to learn whether the data reached the file.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    bool close();

private:
    int fd_ = -1;
};

// Opens a regular file for reading. Anything else at the name (a directory, a
// FIFO, a device) counts as a file that cannot be opened, and opening never
// blocks.
Fd open_for_reading(const char* path);
Fd open_for_reading(const std::string& path);

// Reads until `out` is full or the file ends: the count read, or -1 on error.
long read_up_to(int fd, std::span<unsigned char> out);
// Reads `n` bytes, retrying short reads; false on an error or an early end.
bool read_exact(int fd, std::span<unsigned char> out);
// Writes all of `data`; false on any error.
bool write_all(int fd, std::span<const unsigned char> data);

// The whole content of a file, sized by its length when opened; nullopt when
// it cannot be opened or read.
std::optional<std::string> read_whole(const std::string& path);

// A new file that replaces `target` only once it is complete: the data goes
// to a fresh file beside the target, which commit() renames over it. Until
// then the file at the target is untouched, and an uncommitted output is
// removed. A file that replaces another keeps its permission bits, and its
// group where the process may set it; a new file gets the permissions of
// fopen("wb").
class AtomicOutput {
public:
    explicit AtomicOutput(std::string target);
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    ~AtomicOutput();

    bool ok() const { return static_cast<bool>(fd_); }
    bool write(std::span<const unsigned char> data);
    bool commit();

private:
    std::string target_;
    std::string temp_;
    Fd fd_;
    bool failed_ = false;
};

// Writes `text` as the whole new content of `path` (replacing it atomically).
bool write_file(const std::string& path, std::string_view text);

// Removes a file when it goes out of scope.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
    RemoveOnExit(RemoveOnExit&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    RemoveOnExit& operator=(RemoveOnExit&&) = delete;
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit();
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

// A fresh private file in the temporary directory ($TMPDIR where a file can
// be made there, else /tmp), made
// exclusively with mode 0600 so that no planted name or link is followed;
// removed when the returned guard goes. nullopt when none can be made.
std::optional<RemoveOnExit> create_private_temp(std::string_view stem);

// A second name for the regular file at `path`, fresh and beside it, that
// keeps the file's content after its name has been written over or taken
// by another file; the guard removes that second name. nullopt when none
// can be made.
std::optional<RemoveOnExit> link_aside(const std::string& path);

// True when `path` names a regular file (through any links).
bool is_regular_file(const std::string& path);
void remove_file(const std::string& path);

// Removes `path` when it is a symbolic link, a FIFO, a socket or a device,
// and leaves a regular file or a directory: a kit command about to write a
// file at a fixed name then makes a file of its own instead of writing
// through a link planted there or waiting for ever to open a FIFO.
void remove_planted_entry(const std::string& path);

}  // namespace davo
