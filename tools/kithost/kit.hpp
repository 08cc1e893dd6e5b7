// The example kit that kithost carries: a complete suite root with the
// kit's commands, catalogues and the journals of two runs of every suite.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace kithost {

struct KitFile {
    std::string_view path;  // relative to the suite root
    mode_t mode;
    std::span<const unsigned char> bytes;
};

std::span<const KitFile> embedded_kit();

// Writes every file of the kit below `root` whose path starts with `under`.
void extract_kit(const std::filesystem::path& root, std::string_view under = "");

// Catalogues of the kit, relative to the suite root.
inline constexpr std::string_view kCompanyList = "common/lists/company.lst";
inline constexpr std::string_view kLanCardList = "common/lists/lancard.lst";
inline constexpr std::string_view kCodedList = "common/lists/codes.lst";

}  // namespace kithost
