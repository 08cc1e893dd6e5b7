// Text lines of an open file, as fgets with an 8192-byte buffer hands them
// out: a line longer than 8191 characters arrives as several consecutive
// lines. The reader works in a buffer its caller owns and allocates nothing.
#pragma once

#include <array>
#include <span>
#include <cstddef>
#include <optional>
#include <string_view>

namespace davo {

inline constexpr std::size_t kLineBuffer = 8192;
inline constexpr std::size_t kMaxLine = kLineBuffer - 1;

// A line keeps its '\n' when it has one; NUL bytes are ordinary content.
// Each view lasts until the next call.
// What a reader of C strings sees of a text: everything before its first
// NUL byte.
inline std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

class LineReader {
public:
    // `buffer` holds at least kLineBuffer bytes; a larger one only means
    // fewer reads.
    LineReader(int fd, std::span<char> buffer) : fd_(fd), buffer_(buffer) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, or nullopt at the end of the file or on a read error.
    std::optional<std::string_view> next();
    // True once a read has failed; the lines before it were handed out.
    bool failed() const { return failed_; }

private:
    int fd_;
    std::span<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
};

}  // namespace davo
