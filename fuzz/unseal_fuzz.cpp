// Unsealing arbitrary bytes: never crashes, refuses a first byte of 0 (no
// key of the codec's), and the plain length is what the file's size and its
// first byte say.
#include <cstdlib>

#include "fuzz_files.hpp"
#include "sealed/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string sealed = fuzz_files::path("sealed"), plain = fuzz_files::path("plain");
    fuzz_files::write(sealed, data, size);
    const int result = davo::decryptit(sealed.c_str(), plain.c_str());
    if (size > 0 && data[0] == 0) {
        if (result != 1) std::abort();
        return 0;
    }
    if (result != 0) std::abort();
    long n = size == 0 ? 0xFF : data[0];
    long expected = static_cast<long>(size) - 36 - n;
    if (expected < 0) expected = 0;
    if (static_cast<long>(fuzz_files::read(plain).size()) != expected) std::abort();
    return 0;
}
