// The example kit that kithost carries: a complete suite root with the
// kit's commands, catalogues and the journals of two runs of every suite.
#pragma once

#include <filesystem>
#include <optional>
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

// Writes the files of the kit whose path starts with `under` straight into
// `dir`, each by its file name.
void extract_kit_flat(const std::filesystem::path& dir, std::string_view under);

// The folder `wanted` (made when missing; Failure(kUsage) when it holds
// anything), or a fresh private one below the temporary directory.
std::filesystem::path fresh_folder(const std::optional<std::string>& wanted, std::string_view stem);

// Catalogues of the kit, relative to the suite root.
inline constexpr std::string_view kCompanyList = "common/lists/company.lst";
inline constexpr std::string_view kLanCardList = "common/lists/lancard.lst";
inline constexpr std::string_view kCodedList = "common/lists/codes.lst";

}  // namespace kithost
