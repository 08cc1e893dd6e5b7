// While alive, the library's system-call seam refuses every new file with
// EACCES, as a directory that the caller may not write does. It wraps
// whatever table is live (an injector's, or the C library's calls), and
// puts that back.
#pragma once

#include <fcntl.h>

#include <cerrno>

#include "host/syscalls.hpp"

class NoNewFiles {
public:
    NoNewFiles() : saved_(davo::sys::ops().open) {
        wrapped_ = saved_;
        davo::sys::ops().open = &open;
    }
    ~NoNewFiles() { davo::sys::ops().open = saved_; }
    NoNewFiles(const NoNewFiles&) = delete;
    NoNewFiles& operator=(const NoNewFiles&) = delete;

private:
    using Open = int (*)(const char*, int, mode_t);
    static int open(const char* path, int flags, mode_t mode) {
        if (flags & O_CREAT) {
            errno = EACCES;
            return -1;
        }
        return wrapped_(path, flags, mode);
    }
    static inline Open wrapped_ = nullptr;
    Open saved_;
};
