// Private temporaries: files in $TMPDIR (else /tmp) only this process can
// open, second names that keep a file's content, and removal on every way out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/file_io.hpp"

namespace davo {

// Removes a file when it goes out of scope.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
    RemoveOnExit(RemoveOnExit&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    RemoveOnExit& operator=(RemoveOnExit&&) = delete;
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit();
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

// A fresh private file in the temporary directory ($TMPDIR where a file can
// be made there, else /tmp), made
// exclusively with mode 0600 so that no planted name or link is followed;
// removed when the returned guard goes. nullopt when none can be made.
std::optional<RemoveOnExit> create_private_temp(std::string_view stem);

// A private temporary (as create_private_temp) holding a copy of the
// regular file at `path`; nullopt when either cannot be had.
std::optional<RemoveOnExit> copy_to_private_temp(const std::string& path, std::string_view stem);

// A second name for the regular file at `path`, fresh and beside it, that
// keeps the file's content after its name has been written over or taken
// by another file; the guard removes that second name. nullopt when none
// can be made, or when the caller might not remove it again (a sticky
// directory, of which it owns neither the file nor the directory).
std::optional<RemoveOnExit> link_aside(const std::string& path);

// A private file in the temporary directory ($TMPDIR, else /tmp) that no
// name leads to, open for reading and writing: for a scratch copy that only
// its maker reads back. It goes when the descriptor is closed, so it needs
// neither a removal nor any flush to disk. An invalid Fd when none can be
// made.
Fd open_scratch_file();

}  // namespace davo
