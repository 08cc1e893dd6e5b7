// A second user, for what must be tried where the kernel refuses a caller
// what it lets root do; no account needs to exist for its ids.
#pragma once

#include <sys/types.h>

namespace as_user {

inline constexpr uid_t kUid = 4242;
inline constexpr gid_t kGid = 4243;

// Makes this process (a forked child of a test run as root) that user, in
// its group only; false when that is not permitted.
bool become();

}  // namespace as_user
