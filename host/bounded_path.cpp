/*
 * Sums the lengths before joining, so a refused path allocates nothing; 127 bytes still pass, 128
 * do not.
 */
#include "host/bounded_path.hpp"

namespace davo {

std::optional<std::string> bounded_path(std::initializer_list<std::string_view> parts) {
    std::size_t length = 0;
    for (auto p : parts) length += p.size();
    if (length > kMaxPath) return std::nullopt;
    std::string path;
    path.reserve(length);
    for (auto p : parts) path += p;
    return path;
}

}  // namespace davo
