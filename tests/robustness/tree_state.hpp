// What a directory tree holds, and the open descriptors of the process, so
// that a test can compare them before and after a call.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace tree_state {

using Tree = std::map<std::string, std::string>;  // relative path -> content

Tree capture(const std::filesystem::path& dir);
// Paths that differ between two trees, for failure messages ("" when equal).
std::string difference(const Tree& before, const Tree& after,
                       const std::set<std::string>& allowed_extra = {});
// Paths in `after` that `before` did not have ("" when none).
std::string new_entries(const Tree& before, const Tree& after);
// The same paths, as a set.
std::set<std::string> added(const Tree& before, const Tree& after);
int open_descriptors();

}  // namespace tree_state
