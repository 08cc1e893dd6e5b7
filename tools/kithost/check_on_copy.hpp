// The configuration check made on the plain journal that kithost has already
// read through the kit's reader, so that a long journal is read once: in a
// child process with a mount namespace of its own the journal shows that
// copy and the kit's reader is cp, which gives the check the same text the
// reader gave. Nothing of the kit changes, in any namespace.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host_calls.hpp"

namespace kithost {

struct CheckSeen {
    CheckResult result;
    std::vector<std::string> messages;  // what the check showed
};

// None when this machine permits no such namespace, or it cannot be set up:
// the check is then to be made as ever.
std::optional<CheckSeen> check_on_copy(const std::string& root, const std::string& suite,
                                       const std::filesystem::path& plain);

}  // namespace kithost
