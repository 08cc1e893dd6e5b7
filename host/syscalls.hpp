// The system calls the library makes on files, behind one table so that tests
// can make any of them fail on demand.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace davo::sys {

struct Ops {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    int (*close)(int fd);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*remove)(const char* path);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*flock)(int fd, int operation);
    int (*faccessat)(int dirfd, const char* path, int mode, int flags);
    int (*ftruncate)(int fd, off_t length);
    off_t (*lseek)(int fd, off_t offset, int whence);
    ssize_t (*lgetxattr)(const char* path, const char* name, void* value, size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char* name);
};

// The live table; starts as the C library's calls.
Ops& ops();
// The C library's calls, for tests that wrap them.
const Ops& real_ops();

inline int open(const char* p, int f, mode_t m = 0) { return ops().open(p, f, m); }
inline ssize_t read(int fd, void* b, size_t n) { return ops().read(fd, b, n); }
inline ssize_t write(int fd, const void* b, size_t n) { return ops().write(fd, b, n); }
inline int close(int fd) { return ops().close(fd); }
inline int fsync(int fd) { return ops().fsync(fd); }
inline int rename(const char* a, const char* b) { return ops().rename(a, b); }
inline int remove(const char* p) { return ops().remove(p); }
inline int fstat(int fd, struct stat* st) { return ops().fstat(fd, st); }
inline int stat(const char* p, struct stat* st) { return ops().stat(p, st); }
inline int lstat(const char* p, struct stat* st) { return ops().lstat(p, st); }
inline int fchmod(int fd, mode_t m) { return ops().fchmod(fd, m); }
inline int fchown(int fd, uid_t u, gid_t g) { return ops().fchown(fd, u, g); }
inline int flock(int fd, int op) { return ops().flock(fd, op); }
inline int faccessat(int d, const char* p, int m, int f) { return ops().faccessat(d, p, m, f); }
inline int ftruncate(int fd, off_t n) { return ops().ftruncate(fd, n); }
inline off_t lseek(int fd, off_t o, int w) { return ops().lseek(fd, o, w); }
inline ssize_t lgetxattr(const char* p, const char* name, void* v, size_t n) {
    return ops().lgetxattr(p, name, v, n);
}
inline int fsetxattr(int fd, const char* name, const void* v, size_t n, int f) {
    return ops().fsetxattr(fd, name, v, n, f);
}
inline int fremovexattr(int fd, const char* name) { return ops().fremovexattr(fd, name); }

}  // namespace davo::sys
