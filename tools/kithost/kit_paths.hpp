// What kithost makes sure of before it hands a suite root to the library:
// that the paths the library composes fit its buffers, that the folder is a
// kit's root, and that kithost may read what it looks at.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kithost {

// The library composes its paths in 128-byte buffers.
inline constexpr std::size_t kLibraryPathMax = 127;

// The paths that a host call composes from a suite root (and a suite).
std::vector<std::string> check_paths(const std::string& root, const std::string& suite);
std::vector<std::string> status_paths(const std::string& root, const std::string& suite);
std::vector<std::string> stamp_paths(const std::string& root, const std::string& suite);
std::vector<std::string> capture_paths(const std::string& root);
// The report sealing: the sealed report and every suite's snapshot.
std::vector<std::string> seal_paths(const std::string& root, const std::string& report);

// The first of `paths` that is longer than the library takes, as one line
// naming the limit and its length; none when all fit.
std::optional<std::string> path_too_long(const std::vector<std::string>& paths);
// The same as Failure(kUsage), before any call is made.
void require_library_paths(const std::vector<std::string>& paths);

// "cannot read PATH: Permission denied" for the first directory on the way
// to `path` (below `root`) or the file itself that this user may not read
// (for a directory: list and enter; `run` for a command: execute); none
// when nothing stops the reading, or the file is missing.
std::optional<std::string> cannot_read(const std::string& root, const std::string& path, bool run = false);

// A folder is a kit's root when it holds the kit's common folder or one of
// its suites' folders. Failure(kCannotRead) when it is not, or cannot be
// read.
void require_kit_root(const std::string& root);

// A file that a library call writes under a fixed name and removes again,
// left in the kit by a call that did not finish.
struct Leftover {
    std::string path;
    std::string left_by;  // the call
    std::string remedy;
    long long age = 0;    // seconds since it was last written
};
std::vector<Leftover> leftovers(const std::string& root, const std::string& suite);
std::vector<Leftover> common_leftovers(const std::string& root);
std::string leftover_text(const Leftover& l);

// Seconds since a file was last written; none when it cannot be read.
std::optional<long long> age_of(const std::string& path);
std::string age_text(long long seconds);

}  // namespace kithost
