// Makes one system call of the library's seam fail on demand.
#pragma once

#include <cstddef>
#include <string>

namespace io_faults {

enum class Call { open, read, write, close, fsync, rename, remove, stat };
inline constexpr Call kCalls[] = {Call::open,  Call::read,   Call::write,  Call::close,
                                  Call::fsync, Call::rename, Call::remove, Call::stat};
std::string name(Call c);

// Counts the calls of each kind while installed; makes the n-th call (1-based)
// of kind `which` fail with `error` when n > 0.
class Injector {
public:
    Injector(Call which, std::size_t n, int error);
    Injector() : Injector(Call::open, 0, 0) {}
    ~Injector();
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    std::size_t calls(Call c) const;
    bool fired() const;
};

}  // namespace io_faults
