// Sealing then unsealing gives back exactly the bytes sealed.
#include <cstdlib>

#include "fuzz_files.hpp"
#include "sealed/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the paths are built on the first input and reused; write() truncates, so a
    // shorter input leaves no tail of a longer one.
    static const std::string plain = fuzz_files::path("plain"), sealed = fuzz_files::path("sealed"),
                             back = fuzz_files::path("back");
    fuzz_files::write(plain, data, size);
    if (davo::encryptit(plain.c_str(), sealed.c_str()) != 0) std::abort();
    if (davo::decryptit(sealed.c_str(), back.c_str()) != 0) std::abort();
    // The comparison covers length as well as bytes, so leftover padding fails too.
    if (fuzz_files::read(back) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    return 0;
}
