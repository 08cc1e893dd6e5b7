// Paths the kit's files are addressed by fit 128-byte buffers on the kit's
// side; a path that would not fit is refused rather than cut short.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace davo {

inline constexpr std::size_t kMaxPath = 127;

// The concatenation of `parts`, or nullopt when it is longer than kMaxPath.
std::optional<std::string> bounded_path(std::initializer_list<std::string_view> parts);

}  // namespace davo
