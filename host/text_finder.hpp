// Finds a text in bytes that arrive in pieces, wherever the pieces are cut,
// keeping no more of them than the text's length.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace davo {

inline constexpr long long kNowhere = -1;

// The first occurrence of a text in bytes handed in pieces one after the
// other, found wherever the pieces are cut: of the pieces before, only the
// last bytes too few to hold the text are kept.
class TextFinder {
public:
    explicit TextFinder(std::string_view what);
    void feed(std::span<const unsigned char> piece);
    // Its offset in all that has been fed, or kNowhere.
    long long found() const { return found_; }

private:
    std::string what_;
    std::string tail_;
    long long fed_ = 0;
    long long found_ = kNowhere;
};

}  // namespace davo
