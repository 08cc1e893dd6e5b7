#include "host/syscalls.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace davo::sys {
namespace {

// O_CLOEXEC keeps the descriptor from passing to programs the process executes.
int open_file(const char* p, int f, mode_t m) { return ::open(p, f | O_CLOEXEC, m); }
int remove_file(const char* p) { return std::remove(p); }
int rename_file(const char* a, const char* b) { return std::rename(a, b); }
int stat_file(const char* p, struct stat* st) { return ::stat(p, st); }
int lstat_file(const char* p, struct stat* st) { return ::lstat(p, st); }
int fstat_file(int fd, struct stat* st) { return ::fstat(fd, st); }

constexpr Ops kReal{open_file,   ::read,      ::write,     ::close,    ::fsync,
                    rename_file, remove_file, fstat_file,  stat_file,  lstat_file,
                    ::fchmod,    ::fchown,    ::flock,     ::faccessat, ::ftruncate,
                    ::lseek,     ::lgetxattr, ::fsetxattr, ::fremovexattr};

}  // namespace

const Ops& real_ops() { return kReal; }

Ops& ops() {
    // Shared by the whole process: a replaced entry stays until it is put back.
    static Ops live = kReal;
    return live;
}

}  // namespace davo::sys
