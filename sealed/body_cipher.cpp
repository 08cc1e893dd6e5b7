#include "sealed/body_cipher.hpp"

namespace davo {

void BodyCipher::advance() {
    for (auto& k : key_) k = static_cast<unsigned char>(k + 1);
}

void BodyCipher::apply(std::span<unsigned char> bytes) {
    std::size_t i = 0;
    // Up to the next key boundary, then whole 32-byte blocks, then the rest.
    while (i < bytes.size() && j_ != 0) {
        bytes[i++] ^= static_cast<unsigned char>(~key_[j_]);
        if (++j_ == kKeySize) {
            j_ = 0;
            advance();
        }
    }
    if (bytes.size() - i >= kKeySize) {
        // A local mask (~key, which falls by one as the key rises) lets the
        // compiler keep it in vector registers: the bytes may alias key_.
        alignas(32) unsigned char mask[kKeySize];
        for (std::size_t b = 0; b < kKeySize; ++b) mask[b] = static_cast<unsigned char>(~key_[b]);
        unsigned char* p = bytes.data() + i;
        std::size_t blocks = (bytes.size() - i) / kKeySize;
        for (std::size_t n = 0; n < blocks; ++n, p += kKeySize) {
            for (std::size_t b = 0; b < kKeySize; ++b) p[b] ^= mask[b];
            for (std::size_t b = 0; b < kKeySize; ++b) mask[b] = static_cast<unsigned char>(mask[b] - 1);
        }
        for (std::size_t b = 0; b < kKeySize; ++b) key_[b] = static_cast<unsigned char>(~mask[b]);
        i += blocks * kKeySize;
    }
    for (; i < bytes.size(); ++i, ++j_) bytes[i] ^= static_cast<unsigned char>(~key_[j_]);
}

}  // namespace davo
