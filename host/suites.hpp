// The kit's seven suites: their directory names and the names users see.
#pragma once

#include <array>
#include <string_view>

namespace davo {

// In the order the report sealing clears their snapshots.
inline constexpr std::array<std::string_view, 7> kSuites = {"cdrom",  "fdd",     "hd",   "tape",
                                                            "pdiext", "precert", "mtest"};

// "CD-ROM" for cdrom and so on; a name the kit does not know stands for
// itself.
std::string_view display_name(std::string_view suite);

}  // namespace davo
