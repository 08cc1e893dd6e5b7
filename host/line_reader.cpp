/*
 * Cuts a descriptor's bytes into lines inside the caller's buffer. The bytes from begin_ to end_
 * are read but not yet handed out, and next() refills only when they hold no complete line.
 */
#include <algorithm>
#include <cstring>
#include <span>

#include "host/file_io.hpp"
#include "host/line_reader.hpp"

namespace davo {

std::optional<std::string_view> LineReader::next() {
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const std::size_t held = end_ - begin_;
        const std::size_t window = std::min(held, kMaxLine);
        if (const void* nl = std::memchr(start, '\n', window)) {
            const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
            begin_ += n;
            return std::string_view(start, n);
        }
        // A full window goes out without its newline: 10000 characters and a newline arrive as
        // 8191, then 1810 bytes.
        if (held >= kMaxLine || (at_end_ && held > 0)) {
            begin_ += window;
            return std::string_view(start, window);
        }
        if (at_end_) return std::nullopt;

        // Fewer than kMaxLine bytes without a newline: keep them at the front
        // and fill the rest of the buffer behind them.
        std::memmove(buffer_.data(), start, held);
        begin_ = 0;
        end_ = held;
        auto room = std::span(reinterpret_cast<unsigned char*>(buffer_.data()) + end_,
                              buffer_.size() - end_);
        const long got = read_up_to(fd_, room);
        if (got < 0) {
            failed_ = at_end_ = true;
            // A partial line held from before the failed read is dropped.
            begin_ = end_ = 0;
            return std::nullopt;
        }
        end_ += static_cast<std::size_t>(got);
        // read_up_to retries short reads, so a count below the room means the file has ended.
        if (static_cast<std::size_t>(got) < room.size()) at_end_ = true;
    }
}

}  // namespace davo
