// New names beside a given prefix that nobody else has: made exclusively,
// never through a link, for files and second names alike.
#pragma once

#include <sys/types.h>
#include <fcntl.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "host/file_io.hpp"

namespace davo {

// A suffix nobody else is likely to pick; O_EXCL settles any collision.
std::string unique_suffix();

// Creates a new file under `prefix` + a unique suffix, never opening one that
// already exists (nor following a link); the path goes into `path`.
Fd create_exclusive(const std::string& prefix, mode_t mode, std::string& path,
                    int access = O_WRONLY);

// Marks the fresh file or directory at `path`, open as `fd`, as in use for
// as long as it (or a descriptor sharing it) stays open, so that
// remove_leftovers never takes it for a leftover; false when a sweep got
// to it first (it is gone, or about to go: make another). Where the
// filesystem keeps no such locks nothing is marked, and remove_leftovers
// removes nothing there either.
bool take_in_use(int fd, const std::string& path);

// create_exclusive, with the new file marked in use (take_in_use).
Fd create_in_use(const std::string& prefix, mode_t mode, std::string& path, int access = O_WRONLY);

// Removes from `dir` what callers of this user's left at `stem` followed by
// fresh-name suffixes (unique_suffix's or mkdtemp's, one or more joined by
// "."), when they were ended before they could remove it: the entries of
// the caller's own that nobody holds in use, and that have not changed for
// `grace` (for files that a command may have replaced, which holds the new
// file in use only once it is done). `remove` removes one (a file or a
// directory), given its path; without it, only files go.
void remove_leftovers(const std::string& dir, std::string_view stem,
                      const std::function<void(const std::string&)>& remove = {},
                      std::chrono::seconds grace = std::chrono::seconds(0));

}  // namespace davo
