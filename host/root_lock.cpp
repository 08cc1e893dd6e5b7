#include "host/root_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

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

}  // namespace

std::optional<RootLock> RootLock::acquire(std::string_view root) {
    const std::string dir = root.empty() ? std::string("/") : std::string(root);
    // O_DIRECTORY: anything but a directory at the name is refused without
    // being opened, so that no FIFO or device is waited on.
    Fd fd(sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    if (!fd) return RootLock(Fd());

    const auto deadline = std::chrono::steady_clock::now() + kWait;
    auto poll = kFirstPoll;
    for (;;) {
        if (sys::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return RootLock(std::move(fd));
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return RootLock(Fd());
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(poll);
        poll = std::min(poll * 2, kLongestPoll);
    }
}

}  // namespace davo
