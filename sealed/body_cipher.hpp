// The body transform of the sealed file format: each plain byte XOR the
// complemented key byte, the key raised by one after every 32 bytes. Its
// own inverse.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace davo {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kHeaderSize = kKeySize + 4;

// Carries the key position across calls so a body can be streamed in
// blocks of any size.
class BodyCipher {
public:
    explicit BodyCipher(const std::array<unsigned char, kKeySize>& key) : key_(key) {}
    void apply(std::span<unsigned char> bytes);
    const std::array<unsigned char, kKeySize>& key() const { return key_; }

private:
    void advance();
    std::array<unsigned char, kKeySize> key_;
    std::size_t j_ = 0;
};

}  // namespace davo
