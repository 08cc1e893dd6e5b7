// Descriptors that close themselves, and reads and writes that retry until
// all is done or a real error stops them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The bytes of a text, for the calls that write bytes.
inline std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Reads until `out` is full or the file ends: the count read, or -1 on error.
long read_up_to(int fd, std::span<unsigned char> out);
// Reads `n` bytes, retrying short reads; false on an error or an early end.
bool read_exact(int fd, std::span<unsigned char> out);
// Writes all of `data`; false on any error.
bool write_all(int fd, std::span<const unsigned char> data);

// The content of an open file, as long as the file was when the reader was
// made, handed out piece by piece so that it is never held whole: a file
// that ends before that length cannot be read, and bytes beyond it are not
// read.
class SizedReader {
public:
    explicit SizedReader(int fd);
    // The next bytes into `out`: the count (0 once the length has been
    // read), or -1 on an error or an early end.
    long read(std::span<unsigned char> out);
    // The bytes from `offset` into `out`, as far as the length goes: the
    // count (0 from the length on), or -1 on an error or an early end.
    long read_at(unsigned long long offset, std::span<unsigned char> out);

private:
    int fd_;
    long long left_;  // -1 when the length could not be found
};

// Opens an existing regular file for reading and writing in place, never
// through a link at the name; an invalid Fd when that cannot be done.
Fd open_for_update(const std::string& path);

// Writes all of `data` at `offset` of the file, leaving the rest as it is.
bool write_at(int fd, long long offset, std::span<const unsigned char> data);
// Reads from `offset` until `out` is full or the file ends: the count read,
// or -1 on error.
long read_at(int fd, long long offset, std::span<unsigned char> out);

// Hands every block of the open file `in` to `sink` until the file ends;
// false when a read or the sink fails.
template <class Sink>
bool copy_content(int in, Sink&& sink) {
    std::vector<unsigned char> buf(64 * 1024);
    for (;;) {
        const long n = read_up_to(in, buf);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!sink(std::span<const unsigned char>(buf).first(static_cast<std::size_t>(n))))
            return false;
    }
}

// The directory part of `path`: "." for a bare name.
std::string directory_of(const std::string& path);
// The directory that holds `path`, open to be flushed once a rename into
// it is done (so that the rename lasts a power loss); opened before the
// rename, so that a directory that cannot be opened fails the rewrite while
// the old file is still there.
Fd open_directory_of(const std::string& path);
// Flushes it; false when that fails (the rename is done, but may not last).
bool sync_directory(Fd& dir);

// True when `path` names a regular file (through any links).
bool is_regular_file(const std::string& path);
void remove_file(const std::string& path);

// Removes `path` when it is a symbolic link, a FIFO, a socket or a device,
// and leaves a regular file or a directory: a kit command about to write a
// file at a fixed name then makes a file of its own instead of writing
// through a link planted there or waiting for ever to open a FIFO.
void remove_planted_entry(const std::string& path);

}  // namespace davo
