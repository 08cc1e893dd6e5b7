// Text files opened for the line-reading tests, and a read() that can be made
// short or failing.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "host/file_io.hpp"
#include "host/syscalls.hpp"
#include "test_files.hpp"

namespace short_reads {

// Writes `text` into a file in `dir` and opens it for reading.
inline davo::Fd open_copy(const test_files::ScratchDir& dir, std::string_view text) {
    const auto path = dir / "_tmp";
    test_files::spit(path, text);
    return davo::open_for_reading(path.string());
}

// While alive, every read() returns at most `chunk` bytes, and reads fail
// with EIO once `fail_after` bytes have been delivered.
class ReadSeam {
public:
    ReadSeam(std::size_t chunk, std::size_t fail_after) {
        chunk_ = chunk;
        left_ = fail_after;
        davo::sys::ops().read = &limited_read;
    }
    ~ReadSeam() { davo::sys::ops().read = davo::sys::real_ops().read; }
    ReadSeam(const ReadSeam&) = delete;
    ReadSeam& operator=(const ReadSeam&) = delete;

    static constexpr std::size_t kNever = static_cast<std::size_t>(-1);

private:
    static ssize_t limited_read(int fd, void* buf, size_t n) {
        if (left_ == 0) {
            errno = EIO;
            return -1;
        }
        if (n > chunk_) n = chunk_;
        if (n > left_) n = left_;
        ssize_t got = davo::sys::real_ops().read(fd, buf, n);
        if (got > 0 && left_ != kNever) left_ -= static_cast<std::size_t>(got);
        return got;
    }

    static inline std::size_t chunk_ = 0;
    static inline std::size_t left_ = 0;
};

}  // namespace short_reads
