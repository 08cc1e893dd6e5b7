// Makes one system call of the library's seam fail on demand.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace io_faults {

enum class Call {
    open, read, write, close, fsync, rename, remove, stat, lstat, fchmod, fchown, flock, faccessat, ftruncate,
    lseek, lgetxattr, fsetxattr, fremovexattr
};
inline constexpr Call kCalls[] = {Call::open,   Call::read,   Call::write,  Call::close,
                                  Call::fsync,  Call::rename, Call::remove, Call::stat,
                                  Call::lstat,  Call::fchmod, Call::fchown, Call::flock,
                                  Call::faccessat, Call::ftruncate, Call::lseek, Call::lgetxattr,
                                  Call::fsetxattr, Call::fremovexattr};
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

// One call of the seam failing with one error.
struct Fault {
    Call call;
    std::size_t n;
    int error;
    std::string describe() const;
};

// Every call that `counter` counted failing in turn, with each of ENOSPC,
// EIO and EACCES.
std::vector<Fault> every_fault(const Injector& counter);

}  // namespace io_faults
