// The kit's files below a suite root have fixed names, so two front ends
// working on one root at the same time would write over each other's files.
// The operations that write or read such files take an advisory lock on the
// root directory itself for the length of the call: no file of the lock's
// own appears in the kit, and each call holds at most this one lock, so no
// two calls can wait on each other in a circle.
#pragma once

#include <optional>
#include <string_view>

#include "host/file_io.hpp"

namespace davo {

class RootLock {
public:
    // Waits a few seconds at most for the lock on `root` (an empty root is
    // "/", as the paths composed from it are). nullopt when another caller
    // still holds it then. A root that cannot be opened, or whose
    // filesystem keeps no such locks, gives a lock that holds nothing: the
    // call goes on as it would without one.
    static std::optional<RootLock> acquire(std::string_view root);

private:
    explicit RootLock(Fd dir) : dir_(std::move(dir)) {}
    // Closing the directory releases the lock.
    Fd dir_;
};

}  // namespace davo
