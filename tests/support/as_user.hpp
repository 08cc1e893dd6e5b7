// A second user, for what must be tried where the kernel refuses a caller
// what it lets root do; no account needs to exist for its ids.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace as_user {

inline constexpr uid_t kUid = 4242;
inline constexpr gid_t kGid = 4243;

// Makes this process (a forked child of a test run as root) that user, in
// its group only; false when that is not permitted.
bool become();

// Copies `program` and the shared library `library` (its soname link) into
// `dir`, which it makes, so that another user can run the program with
// LD_LIBRARY_PATH=dir though the build folder lies below one closed to
// others (a checkout in a home of mode 0700). The copy's path, or nullopt
// when the second user cannot run it there either: `dir` lies below such a
// folder too.
std::optional<std::filesystem::path> stage(const std::filesystem::path& program,
                                           const std::filesystem::path& library,
                                           const std::filesystem::path& dir);

}  // namespace as_user
