// Scratch files for fuzz targets: the library reads and writes files, so each
// input is handed to it through a file in the process's own scratch folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_files {

// A path in this process's scratch folder (made on first use).
std::string path(const char* name);
void write(const std::string& path, const std::uint8_t* data, std::size_t size);
std::string read(const std::string& path);

}  // namespace fuzz_files
