#include "host/root_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>

#include "host/syscalls.hpp"

namespace davo {
namespace {

// Longer than any one operation holds the lock for, short enough that the
// host's thread is never stopped for long.
constexpr auto kWait = std::chrono::seconds(5);
// Polls start short, so that a lock released at once is taken at once, and
// stay short, so that a caller who releases and takes it again in a loop
// does not keep it from a waiter.
constexpr auto kFirstPoll = std::chrono::microseconds(100);
constexpr auto kLongestPoll = std::chrono::microseconds(1000);

// One sleep to a time of the monotonic clock (steady_clock's), which a
// signal may end early: the caller looks at the lock and the clock again
// either way, so that no storm of signals can stretch the wait, as a sleep
// restarted for its remaining time after each one would.
void sleep_until(std::chrono::steady_clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const timespec at{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            since_epoch - seconds)
                                            .count())};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

}  // namespace

std::optional<RootLock> RootLock::acquire(std::string_view root) {
    const std::string dir(root.empty() ? std::string_view("/") : root);
    // O_DIRECTORY: anything but a directory at the name is refused without
    // being opened, so that no FIFO or device is waited on.
    Fd fd(sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    if (!fd) return RootLock(Fd());

    const auto deadline = std::chrono::steady_clock::now() + kWait;
    auto poll = kFirstPoll;
    for (;;) {
        if (sys::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return RootLock(std::move(fd));
        // A lock that is not waited for is never interrupted by a signal.
        if (errno != EWOULDBLOCK) return RootLock(Fd());
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        sleep_until(std::min(now + poll, deadline));
        poll = std::min(poll * 2, kLongestPoll);
    }
}

}  // namespace davo
