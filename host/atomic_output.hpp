// Rewrites that appear only when complete, and take over the owner, group,
// mode and ACL of the file they replace, or rewrite it in place where they must.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/file_io.hpp"
#include "host/private_temp.hpp"

namespace davo {

// What a rewrite does where the file can only be rewritten in place, which
// a kill or a failed write may leave half done.
enum class InPlace {
    // It fails instead: for content that nothing could tell torn, such as
    // plain text.
    refused,
    // For content whose first byte is never 0 (a sealed file's, whose first
    // byte the unsealer then refuses): that byte is written as 0 and flushed
    // first, and its true value only once the rest is on disk, so that the
    // file is the old content, the new one, or one that reads as neither.
    marked,
};

// A new file that replaces `target` only once it is complete: the data goes
// to a fresh file beside the target, which commit() renames over it and
// makes last by flushing the directory. Until then the file at the target
// is untouched, and an uncommitted output is removed; the temporaries of
// earlier rewrites of the target that were ended before they could remove
// theirs (the process killed) go first. The result is what a rewrite in
// place would leave:
// - a file the caller may not write (as an open for writing would refuse)
//   is not replaced: ok() is false;
// - a file that replaces another gets its owner and group where the process
//   may set them, and its permission bits without the set-ID bits and its
//   access ACL (where its group cannot be given, the group bits no more
//   than the others', and no ACL);
// - a file that another user may have planted (in a sticky directory that
//   others may write, owned by neither the caller nor the directory's owner)
//   lends it nothing: the new file is made as for a new name, which gets
//   the permissions of fopen("wb") and the caller as owner;
// - where the directory refuses a new file, or keeps the name of a file
//   that may be written (a sticky directory, a file mounted on), and the
//   file there is writable (and not planted), it is rewritten in place as
//   `in_place` says: not atomic, and the old content beyond the new end goes
//   at commit().
class AtomicOutput {
public:
    AtomicOutput(std::string target, InPlace in_place);
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    ~AtomicOutput();

    bool ok() const { return static_cast<bool>(fd_); }
    bool write(std::span<const unsigned char> data);
    bool commit();

private:
    std::string target_;
    // What was examined at a target whose rights the new file takes over.
    std::optional<struct stat> trusted_;
    InPlace rule_;
    std::string temp_;
    Fd fd_;
    // Holds the temporary in use until it has taken the target's name.
    Fd held_;
    bool failed_ = false;
    bool in_place_ = false;
    off_t written_ = 0;
    // The true first byte of a marked rewrite in place, once written.
    unsigned char first_ = 0;
};

// Writes `text` as the whole new content of `path` (replacing it atomically).
bool write_file(const std::string& path, std::string_view text, InPlace in_place);

// Makes `made`, a complete file this process has just made as a new file,
// the new content of `target` under the rules of AtomicOutput: renamed over
// it where it can be (in the target's directory, which is then flushed),
// else copied through an AtomicOutput. `made` is gone afterwards either way; false when the target
// could not be replaced, which then stays as it was.
bool install_file(const std::string& made, const std::string& target, InPlace in_place);
// The same for the file that `made` removes, open as `fd` (for reading at
// least), which saves opening it again; `made` is released once the file
// has taken the target's name, and otherwise still removes it, unless its
// owner keeps it (as a copy to leave behind when the target stays).
bool install_open_file(int fd, RemoveOnExit& made, const std::string& target, InPlace in_place);

}  // namespace davo
