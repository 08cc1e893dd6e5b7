#include "host/text_finder.hpp"

#include <algorithm>

namespace davo {

TextFinder::TextFinder(std::string_view what) : what_(what) {
    if (what_.empty()) found_ = 0;
}

void TextFinder::feed(std::span<const unsigned char> piece) {
    if (found_ != kNowhere) return;
    const std::string_view bytes(reinterpret_cast<const char*>(piece.data()), piece.size());
    const std::size_t keep = what_.size() - 1;
    if (!tail_.empty()) {
        // One that begins in the pieces before and ends in this one.
        const std::string joint = tail_ + std::string(bytes.substr(0, keep));
        if (const std::size_t at = joint.find(what_); at != std::string::npos) {
            found_ = fed_ - static_cast<long long>(tail_.size()) + static_cast<long long>(at);
            return;
        }
    }
    if (const std::size_t at = bytes.find(what_); at != std::string_view::npos) {
        found_ = fed_ + static_cast<long long>(at);
        return;
    }
    tail_ += bytes.substr(bytes.size() > keep ? bytes.size() - keep : 0);
    if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
    fed_ += static_cast<long long>(bytes.size());
}

}  // namespace davo
