// Text for a terminal: the width kithost writes to, words wrapped within
// it, and tables whose cells wrap under their own column.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace kithost {

// Characters as a terminal counts them: UTF-8 continuation bytes take no
// column of their own.
std::size_t columns(std::string_view s);

// $COLUMNS when it is a number; else the width of the terminal on standard
// output; else 80. Never less than 40.
std::size_t output_width();

// `text` broken at blanks into lines of at most `width` characters (a
// longer word stands alone on its line); its own line ends are kept, and so
// are the blanks between words that stay on one line.
std::vector<std::string> wrap(std::string_view text, std::size_t width);

// Writes `text` wrapped to `width`, every line after the first indented by
// `indent` blanks (the first by nothing: it continues a line begun).
void write_wrapped(std::ostream& out, std::string_view text, std::size_t indent, std::size_t width);

// Rows of cells as aligned columns two blanks apart within `width`. When the
// columns are too wide, the widest is narrowed first; a cell wraps under its
// column's start. One entry per row: its lines, more than one where a cell
// wraps.
std::vector<std::vector<std::string>> table_lines(const std::vector<std::vector<std::string>>& rows,
                                                  std::size_t width);

// Writes the lines of table_lines().
void write_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows, std::size_t width);

// What is written to stream() gathered into blocks that reach `out` in few
// writes (a long listing of short pieces); all of it once the object goes.
class BlockedOutput {
public:
    explicit BlockedOutput(std::ostream& out) : buffer_(out), stream_(&buffer_) {}
    std::ostream& stream() { return stream_; }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(std::ostream& out) : out_(out) { buf_.reserve(kSize); }
        ~Buffer() override { sync(); }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

    private:
        static constexpr std::size_t kSize = 256 * 1024;
        std::ostream& out_;
        std::string buf_;
    };
    Buffer buffer_;
    std::ostream stream_;
};

}  // namespace kithost
