// Runs a piece of a test in a child process with private mounts, so that a
// test can mount a small tmpfs or a fixture tree without touching the host.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace test_ns {

// Runs `body` in a forked child that has its own mount namespace (and, when
// not root, its own user namespace). Returns the child's exit status, or
// nullopt when this machine does not permit such namespaces.
std::optional<int> run_with_private_mounts(const std::function<int()>& body);

// Mounts a tmpfs of `kib` KiB at `dir` (inside run_with_private_mounts).
bool mount_tmpfs(const char* dir, unsigned kib);

// Inside a private mount namespace: makes /etc a tmpfs whose entries link to
// the real ones, which stay reachable through a bind mount on a tmpfs at
// `stage` (an empty directory), and gives it an empty conf/pack.d of its
// own. False, with the step refused in `why`, when a mount is not permitted.
bool overlay_etc(const std::filesystem::path& stage, std::string& why);

}  // namespace test_ns
