// Private temporaries: files in $TMPDIR (else /tmp) only this process can
// open, a TMPDIR that takes no file or no data passed over, and removal on
// every way out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/file_io.hpp"

namespace davo {

// Removes a file when it goes out of scope; a descriptor that it holds
// (one that marks the file in use) is closed only after that.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
    RemoveOnExit(std::string path, Fd held) : path_(std::move(path)), held_(std::move(held)) {}
    RemoveOnExit(RemoveOnExit&& o) noexcept : path_(std::move(o.path_)), held_(std::move(o.held_)) {
        o.path_.clear();
    }
    RemoveOnExit& operator=(RemoveOnExit&&) = delete;
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit();
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }
    // The descriptor held, and another to hold in its place.
    int held() const { return held_.get(); }
    void hold(Fd fd) { held_ = std::move(fd); }

private:
    std::string path_;
    Fd held_;
};

// The temporary directory: $TMPDIR where it names a directory in which this
// process may make files, else /tmp.
inline constexpr const char* kTmp = "/tmp";
std::string temp_dir();

// Whether a file just made in a temporary directory failed to take the data
// it was to be filled with, with `error` as the filling left errno: a full
// or failing filesystem, or one on which a page no longer fits at the end
// of the open file `fd`.
bool refuses_data(int error, int fd);

// What `attempt(dir, elsewhere)` makes in the temporary directory, and where
// that is $TMPDIR and the attempt fails having set `elsewhere` (the
// directory took no new file, or no data for it), what it makes in /tmp: a
// TMPDIR that takes no new file or no data counts as unset.
template <class Attempt>
auto in_temp_dirs(Attempt&& attempt) {
    const std::string dir = temp_dir();
    bool elsewhere = false;
    auto made = attempt(dir, elsewhere);
    if (made || !elsewhere || dir == kTmp) return made;
    return attempt(std::string(kTmp), elsewhere);
}

// Who fills a private temporary: the library, through the file it made, or
// a command, which may put a new file at its name (held only once the
// command is done, so that leftovers of the name go only once settled).
enum class Filler { library, command };

// A fresh private file in the temporary directory, made exclusively with
// mode 0600 so that no planted name or link is followed, and filled by
// `fill` (given its path) where there is one; removed when the returned
// guard goes, and held in use until then (remove_leftovers). What earlier
// callers ended before they could remove theirs left at `stem` goes first.
// nullopt when none can be made or filled (in_temp_dirs).
std::optional<RemoveOnExit> create_private_temp(
    std::string_view stem, const std::function<bool(const std::string&)>& fill = {},
    Filler filler = Filler::library);

// A private file in the temporary directory that no name leads to, open for
// reading and writing and filled by `fill` (given its descriptor) where
// there is one: for a scratch copy that only its maker reads back. It goes
// when the descriptor is closed, so it needs neither a removal nor any
// flush to disk. An invalid Fd when none can be made or filled
// (in_temp_dirs).
Fd open_scratch_file(const std::function<bool(int)>& fill = {});

}  // namespace davo
