// Reads and writes of the library that a signal interrupts, as a slow file's
// would be: while alive, an interval timer raises SIGALRM into a handler
// installed without SA_RESTART, and every read and write of the system-call
// seam first waits in a call that only that signal ends (a read of an empty
// pipe), then returns -1 with errno EINTR, as the interrupted call does. The
// call after it goes through.
#pragma once

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "host/syscalls.hpp"

namespace interrupted_io {

class Interruptions {
public:
    Interruptions() {
        if (pipe(pipe_) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the waiting call fails with EINTR
        sigaction(SIGALRM, &sa, &old_action_);
        const itimerval every_ms{{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every_ms, &old_timer_);
        interrupted_ = 0;
        davo::sys::ops().read = &read;
        davo::sys::ops().write = &write;
    }
    ~Interruptions() {
        davo::sys::ops().read = davo::sys::real_ops().read;
        davo::sys::ops().write = davo::sys::real_ops().write;
        setitimer(ITIMER_REAL, &old_timer_, nullptr);
        sigaction(SIGALRM, &old_action_, nullptr);
        close(pipe_[0]);
        close(pipe_[1]);
    }
    Interruptions(const Interruptions&) = delete;
    Interruptions& operator=(const Interruptions&) = delete;

    bool ok() const { return pipe_[0] >= 0; }
    // The calls that were interrupted so far.
    static std::size_t interrupted() { return interrupted_; }

private:
    // Every other call is interrupted, so each one retried goes through.
    static bool interrupt_now() {
        static bool next = true;
        next = !next;
        if (next) return false;
        char c;
        if (::read(pipe_[0], &c, 1) >= 0 || errno != EINTR) return false;
        ++interrupted_;
        return true;
    }
    static ssize_t read(int fd, void* buf, size_t n) {
        if (interrupt_now()) return -1;
        return davo::sys::real_ops().read(fd, buf, n);
    }
    static ssize_t write(int fd, const void* buf, size_t n) {
        if (interrupt_now()) return -1;
        return davo::sys::real_ops().write(fd, buf, n);
    }

    static inline int pipe_[2] = {-1, -1};
    static inline std::size_t interrupted_ = 0;
    struct sigaction old_action_ {};
    itimerval old_timer_{};
};

}  // namespace interrupted_io
