// Run as a fresh process: either prints the first N rand() draws (mod 256)
// or seals one file, so that a test can compare the two.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sealed/codec.hpp"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "draws") == 0) {
        for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) std::printf("%d\n", std::rand() % 256);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "seal") == 0) return davo::encryptit(argv[2], argv[3]);
    std::fprintf(stderr, "usage: codec_helper draws N | seal PLAIN SEALED\n");
    return 2;
}
