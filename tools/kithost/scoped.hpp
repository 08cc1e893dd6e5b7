// What kithost needs around a library call: the host's environment for the
// call, the suite's directory as the current directory, private scratch
// space, and files written whole or not at all.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kithost {

namespace fs = std::filesystem;

// kithost's own exit statuses beside the host calls' results (the table in
// kithost(1)): 1 not ready (or a tool's work failed), 2 bad arguments, 4
// the kit cannot be read.
inline constexpr int kNotReady = 1;
inline constexpr int kUsage = 2;
inline constexpr int kCannotRead = 4;

// Ends the command with a one-line message and `status`.
struct Failure : std::runtime_error {
    Failure(int status, const std::string& what) : std::runtime_error(what), status(status) {}
    int status;
};

// A variable of the process environment set for one call, restored after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The current directory changed for one call and restored after, even if
// the directory it came from has been renamed meanwhile.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    int saved_;
};

// A fresh directory only this process can use (mkdtemp, mode 0700), removed
// with its content when the object goes: below the temporary directory, or
// in `parent`.
class PrivateDir {
public:
    explicit PrivateDir(std::string_view stem);
    PrivateDir(const fs::path& parent, std::string_view stem);
    ~PrivateDir();
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    const fs::path& path() const { return path_; }
    // Leaves the directory in place.
    fs::path release();

private:
    fs::path path_;
};

// A directory below the temporary directory: fresh, private, and short
// enough that the kit's paths below it fit the library's 127 characters.
fs::path make_private_dir(std::string_view stem);
// A fresh private directory in `parent`.
fs::path make_private_dir(const fs::path& parent, std::string_view stem);

// An absolute, normalised path without a trailing slash: the kit's commands
// run from other directories and are handed these paths.
std::string absolute_path(const std::string& path);

std::optional<std::string> read_file(const fs::path& path);
// Writes `bytes` as the new content of `target`: into a fresh file beside
// it, renamed over it once complete. Throws Failure(1) when that fails.
void write_file_atomically(const fs::path& target, std::string_view bytes);

}  // namespace kithost
