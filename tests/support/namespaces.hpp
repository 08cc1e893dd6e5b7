// Runs a piece of a test in a child process with private mounts, so that a
// test can mount a small tmpfs or a fixture tree without touching the host.
#pragma once

#include <functional>
#include <optional>

namespace test_ns {

// Runs `body` in a forked child that has its own mount namespace (and, when
// not root, its own user namespace). Returns the child's exit status, or
// nullopt when this machine does not permit such namespaces.
std::optional<int> run_with_private_mounts(const std::function<int()>& body);

// Mounts a tmpfs of `kib` KiB at `dir` (inside run_with_private_mounts).
bool mount_tmpfs(const char* dir, unsigned kib);

}  // namespace test_ns
