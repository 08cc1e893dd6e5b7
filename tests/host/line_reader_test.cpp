/*
 * Checks that LineReader cuts a file into the same pieces as fgets with an 8192-byte buffer,
 * whether its reads are full, short, interrupted by signals or failing. lines_of writes the text
 * to a scratch file, reads it back through a buffer it supplies and returns owned copies of the
 * pieces. The tests for short and interrupted reads take a baseline from an undisturbed run first,
 * then repeat the run with the disturbance in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/line_reader.hpp"
#include "interrupted_io.hpp"
#include "short_reads.hpp"
#include "test_files.hpp"

namespace {

using davo::kMaxLine;
using davo::LineReader;
using short_reads::open_copy;
using short_reads::ReadSeam;

std::vector<std::string> read_lines(LineReader& in) {
    std::vector<std::string> lines;
    while (auto line = in.next()) lines.emplace_back(*line);
    return lines;
}

std::vector<std::string> lines_of(std::string_view text) {
    test_files::ScratchDir dir;
    davo::Fd fd = open_copy(dir, text);
    std::array<char, davo::kLineBuffer> buffer;
    LineReader in(fd.get(), buffer);
    auto lines = read_lines(in);
    // next() comes back empty both at the end and after a read error, so without this check a
    // failed read would pass for a shorter file.
    EXPECT_FALSE(in.failed());
    EXPECT_FALSE(in.next()) << "the end stays the end";
    return lines;
}

std::string xs(std::size_t n) { return std::string(n, 'x'); }

struct SplitCase {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
};

// The pieces fgets(buf, 8192, f) hands out for the same bytes.
TEST(LineReader, SplitsLinesAsAnEightKilobyteFgetsDoes) {
    const SplitCase cases[] = {
        {"empty file", "", {}},
        {"one line", "15|0 3.8 1|TCM Start\n", {"15|0 3.8 1|TCM Start\n"}},
        {"last line without newline", "a\nb", {"a\n", "b"}},
        {"empty lines", "\n\na\n", {"\n", "\n", "a\n"}},
        {"NUL bytes are content", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
        {"8190 characters and newline fit", xs(8190) + "\n", {xs(8190) + "\n"}},
        {"8191 characters leave the newline", xs(8191) + "\n", {xs(8191), "\n"}},
        {"8191 characters at the end", xs(8191), {xs(8191)}},
        {"8192 characters", xs(8192), {xs(8191), "x"}},
        {"three pieces", xs(2 * kMaxLine + 5) + "\nend\n", {xs(8191), xs(8191), xs(5) + "\n", "end\n"}},
        {"short lines across buffer fills", std::string(3000, 'a') + "\n" + std::string(6000, 'b') + "\n" + "c",
         {std::string(3000, 'a') + "\n", std::string(6000, 'b') + "\n", "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_of(c.text), c.lines) << c.what;
}

TEST(LineReader, GivesTheSameLinesWhenReadsComeBackShort) {
    const std::string text = xs(9000) + "\n220|1 1 0 12:00:02|PASS\n" + xs(100);
    const auto whole = lines_of(text);
    ReadSeam seam(7, ReadSeam::kNever);
    EXPECT_EQ(lines_of(text), whole);
}

TEST(LineReader, GivesTheSameLinesWhenASignalInterruptsItsReads) {
    const std::string text = xs(9000) + "\n220|1 1 0 12:00:02|PASS\n" + xs(20000) + "\nend";
    const auto whole = lines_of(text);
    interrupted_io::Interruptions signals;
    ASSERT_TRUE(signals.ok());
    EXPECT_EQ(lines_of(text), whole);
    // The text is 29,029 bytes and takes several fills; this count shows that signals did break
    // into them, so the comparison above was not idle.
    EXPECT_GE(interrupted_io::Interruptions::interrupted(), 3u);
}

TEST(LineReader, StopsAndReportsAReadError) {
    test_files::ScratchDir dir;
    davo::Fd fd = open_copy(dir, "one\ntwo\n" + xs(9000) + "\n");
    // The first fill succeeds, the second fails.
    ReadSeam seam(65536, davo::kLineBuffer);
    std::array<char, davo::kLineBuffer> buffer;
    LineReader in(fd.get(), buffer);
    EXPECT_EQ(in.next(), "one\n");
    EXPECT_EQ(in.next(), "two\n");
    // The first fill already brought in the start of the 9000-character line, yet that fragment is
    // not handed out once the refill fails.
    EXPECT_FALSE(in.next());
    EXPECT_TRUE(in.failed());
    EXPECT_FALSE(in.next());
}

}  // namespace
