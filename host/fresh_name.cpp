#include "host/fresh_name.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "host/syscalls.hpp"

namespace davo {

// Never draws from rand(): the codec's keys depend on the process's sequence.
std::string unique_suffix() {
    static unsigned counter = 0;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    unsigned long long v = (static_cast<unsigned long long>(getpid()) << 32) ^
                           static_cast<unsigned long long>(now) ^ (++counter * 0x9E3779B97F4A7C15ull);
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 8; ++i, v /= 36) s += kAlphabet[v % 36];
    return s;
}

Fd create_exclusive(const std::string& prefix, mode_t mode, std::string& path, int access) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix + unique_suffix();
        int fd = sys::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd >= 0) return Fd(fd);
        if (errno != EEXIST) break;
    }
    path.clear();
    return Fd();
}

}  // namespace davo
