// Scratch directories and whole-file helpers for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_files {

namespace fs = std::filesystem;

// A fresh directory below the temporary directory, removed with everything
// in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    fs::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    fs::path path_;
};

std::string slurp(const fs::path& p);
void spit(const fs::path& p, std::string_view content);
// Seals `plain` into `sealed` through the library's codec (via a plain file).
void seal_text(const fs::path& sealed, std::string_view plain);
// The plain content of a sealed file, through the library's codec.
std::string unseal_text(const fs::path& sealed);
// Names of the entries of a directory, sorted.
std::string listing(const fs::path& dir);

}  // namespace test_files
