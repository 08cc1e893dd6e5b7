// Journal notes: one forward pass over a plain copy of a TET journal that
// turns results of the manual and tape suites into general notes. The pass
// works on an open descriptor, so it reads any bytes, whoever wrote them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "davororuriv.h"

namespace davo::journal {

// Journal lines are read through 8192-byte buffers: a line longer than 8191
// characters arrives as several consecutive lines, as fgets hands them out.
inline constexpr std::size_t kLineBuffer = 8192;
inline constexpr std::size_t kMaxLine = kLineBuffer - 1;

// Reads the lines of an open file through its one fixed buffer and allocates
// nothing. A line keeps its '\n' when it has one; NUL bytes are ordinary
// content. Each view lasts until the next call.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, or nullopt at the end of the file or on a read error.
    std::optional<std::string_view> next();
    // True once a read has failed; the lines before it were handed out.
    bool failed() const { return failed_; }

private:
    int fd_;
    std::array<char, kLineBuffer> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
};

enum class Suite { manual, tape };

enum class Outcome {
    examined,       // read as far as the suite's checks needed; the note holds the result
    no_first_name,  // the suite's first test name never occurs; the note is untouched
    note_refused,   // the sink answered nonzero; the record holds the refused note
    read_failed,    // a read failed before the checks were done
};

// Takes a note just written into the record: 0 to go on, as make_gennote.
using NoteSink = int (*)(gennote* note);

// Examines the journal copy open on `fd` for `suite`. The manual suite's note
// is only written into `note`; each tape note is also handed to `sink`.
Outcome examine_copy(int fd, Suite suite, gennote& note, NoteSink sink);

}  // namespace davo::journal
