#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "host/root_lock.hpp"

namespace {

// Whether the directory `dir` may be locked now by another open of it.
bool lockable(const char* dir) {
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
}

// An empty root is "/": the lock is the root directory's, and goes with it.
TEST(RootLock, AnEmptyRootLocksTheRootDirectory) {
    {
        const auto lock = davo::RootLock::acquire("");
        ASSERT_TRUE(lock);
        EXPECT_FALSE(lockable("/"));
    }
    EXPECT_TRUE(lockable("/"));
}

}  // namespace
