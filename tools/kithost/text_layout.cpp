#include "text_layout.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ostream>

namespace kithost {

namespace {

constexpr std::size_t kDefaultWidth = 80;
constexpr std::size_t kNarrowest = 40;
constexpr std::size_t kNarrowestColumn = 8;
constexpr std::size_t kGap = 2;

}  // namespace

std::size_t columns(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

std::size_t output_width() {
    std::size_t width = 0;
    if (const char* env = std::getenv("COLUMNS"); env && *env) {
        const std::string_view s = env;
        std::size_t n = 0;
        if (auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n); ec == std::errc() && end == s.end())
            width = n;
    }
    if (width == 0) {
        struct winsize ws {};
        if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
            width = ws.ws_col;
    }
    if (width == 0) width = kDefaultWidth;
    return std::max(width, kNarrowest);
}

std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    width = std::max<std::size_t>(width, 1);
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t nl = text.find('\n', begin);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view para = text.substr(begin, nl - begin);
        std::string line;
        std::size_t at = 0;
        bool any = false;
        while (at < para.size()) {
            const std::size_t word_at = para.find_first_not_of(' ', at);
            if (word_at == std::string_view::npos) break;
            std::size_t word_end = para.find(' ', word_at);
            if (word_end == std::string_view::npos) word_end = para.size();
            const std::string_view word = para.substr(word_at, word_end - word_at);
            // The blanks before a word stay as they are (an indented line, an
            // aligned column) unless the line breaks there.
            const std::string_view blanks = para.substr(at, word_at - at);
            if (any && columns(line) + blanks.size() + columns(word) > width) {
                lines.push_back(std::move(line));
                line.clear();
                line += word;
            } else {
                line += blanks;
                line += word;
            }
            any = true;
            at = word_end;
        }
        lines.push_back(std::move(line));
        begin = nl + 1;
        if (nl == text.size()) break;
    }
    return lines;
}

void write_wrapped(std::ostream& out, std::string_view text, std::size_t indent, std::size_t width) {
    const std::size_t room = width > indent + kNarrowestColumn ? width - indent : kNarrowestColumn;
    // A line that fits as it is comes out as wrap() would leave it.
    if (!text.empty() && text.front() != ' ' && text.back() != ' ' && text.find('\n') == std::string_view::npos &&
        columns(text) <= room) {
        out << text << '\n';
        return;
    }
    const auto lines = wrap(text, room);
    for (std::size_t i = 0; i < lines.size(); ++i)
        out << (i ? std::string(indent, ' ') : std::string()) << lines[i] << "\n";
}

std::vector<std::vector<std::string>> table_lines(const std::vector<std::vector<std::string>>& rows,
                                                  std::size_t width) {
    std::vector<std::vector<std::string>> laid_out;
    if (rows.empty()) return laid_out;
    const std::size_t n = rows.front().size();
    std::vector<std::size_t> col(n, 0);
    for (const auto& r : rows)
        for (std::size_t i = 0; i < n && i < r.size(); ++i)
            for (const auto& l : wrap(r[i], SIZE_MAX)) col[i] = std::max(col[i], columns(l));
    auto total = [&] {
        std::size_t t = kGap * (n - 1);
        for (auto c : col) t += c;
        return t;
    };
    while (total() > width) {
        auto widest = std::max_element(col.begin(), col.end());
        if (*widest <= kNarrowestColumn) break;
        *widest -= std::min(*widest - kNarrowestColumn, total() - width);
    }
    for (const auto& r : rows) {
        auto& lines = laid_out.emplace_back();
        std::vector<std::vector<std::string>> cells;
        std::size_t height = 1;
        for (std::size_t i = 0; i < n; ++i) {
            cells.push_back(wrap(i < r.size() ? r[i] : "", col[i]));
            height = std::max(height, cells.back().size());
        }
        for (std::size_t l = 0; l < height; ++l) {
            std::string line;
            for (std::size_t i = 0; i < n; ++i) {
                const std::string cell = l < cells[i].size() ? cells[i][l] : "";
                line += cell;
                if (i + 1 < n) line += std::string(col[i] - std::min(col[i], columns(cell)) + kGap, ' ');
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            lines.push_back(std::move(line));
        }
    }
    return laid_out;
}

void write_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows, std::size_t width) {
    for (const auto& row : table_lines(rows, width))
        for (const auto& line : row) out << line << "\n";
}

BlockedOutput::Buffer::int_type BlockedOutput::Buffer::overflow(int_type c) {
    if (c != traits_type::eof()) buf_.push_back(static_cast<char>(c));
    if (buf_.size() >= kSize) sync();
    return c;
}

std::streamsize BlockedOutput::Buffer::xsputn(const char* s, std::streamsize n) {
    buf_.append(s, static_cast<std::size_t>(n));
    if (buf_.size() >= kSize) sync();
    return n;
}

int BlockedOutput::Buffer::sync() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
    return out_ ? 0 : -1;
}

}  // namespace kithost
