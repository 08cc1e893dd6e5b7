// Files the library owns for the length of one call: descriptors that close
// themselves, outputs that appear only when complete, temporaries that go away.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace davo {

// A move-only file descriptor. The destructor closes quietly; writers call
// close() to learn whether the data reached the file.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    bool close();

private:
    int fd_ = -1;
};

// Opens a regular file for reading. Anything else at the name (a directory, a
// FIFO, a device) counts as a file that cannot be opened, and opening never
// blocks.
Fd open_for_reading(const char* path);
Fd open_for_reading(const std::string& path);

// The bytes of a text, for the calls that write bytes.
inline std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Reads until `out` is full or the file ends: the count read, or -1 on error.
long read_up_to(int fd, std::span<unsigned char> out);
// Reads `n` bytes, retrying short reads; false on an error or an early end.
bool read_exact(int fd, std::span<unsigned char> out);
// Writes all of `data`; false on any error.
bool write_all(int fd, std::span<const unsigned char> data);

// The content of an open file, as long as the file was when the reader was
// made, handed out piece by piece so that it is never held whole: a file
// that ends before that length cannot be read, and bytes beyond it are not
// read.
class SizedReader {
public:
    explicit SizedReader(int fd);
    // The next bytes into `out`: the count (0 once the length has been
    // read), or -1 on an error or an early end.
    long read(std::span<unsigned char> out);

private:
    int fd_;
    long long left_;  // -1 when the length could not be found
};

// Opens an existing regular file for reading and writing in place, never
// through a link at the name; an invalid Fd when that cannot be done.
Fd open_for_update(const std::string& path);

inline constexpr long long kNowhere = -1;

// The first occurrence of a text in bytes handed in pieces one after the
// other, found wherever the pieces are cut: of the pieces before, only the
// last bytes too few to hold the text are kept.
class TextFinder {
public:
    explicit TextFinder(std::string_view what);
    void feed(std::span<const unsigned char> piece);
    // Its offset in all that has been fed, or kNowhere.
    long long found() const { return found_; }

private:
    std::string what_;
    std::string tail_;
    long long fed_ = 0;
    long long found_ = kNowhere;
};

// Writes all of `data` at `offset` of the file, leaving the rest as it is.
bool write_at(int fd, long long offset, std::span<const unsigned char> data);
// Reads from `offset` until `out` is full or the file ends: the count read,
// or -1 on error.
long read_at(int fd, long long offset, std::span<unsigned char> out);

// A new file that replaces `target` only once it is complete: the data goes
// to a fresh file beside the target, which commit() renames over it. Until
// then the file at the target is untouched, and an uncommitted output is
// removed. The result is what a rewrite in place would leave:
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
//   file there is writable (and not planted), it is rewritten in place: not
//   atomic, and the old content beyond the new end goes at commit().
class AtomicOutput {
public:
    explicit AtomicOutput(std::string target);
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
    std::string temp_;
    Fd fd_;
    bool failed_ = false;
    bool in_place_ = false;
    off_t written_ = 0;
};

// Writes `text` as the whole new content of `path` (replacing it atomically).
bool write_file(const std::string& path, std::string_view text);

// Makes `made`, a complete file this process has just made as a new file,
// the new content of `target` under the rules of AtomicOutput: renamed over
// it where it can be (in the target's directory), else copied through an
// AtomicOutput. `made` is gone afterwards either way; false when the target
// could not be replaced, which then stays as it was.
bool install_file(const std::string& made, const std::string& target);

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

// A fresh private file in the temporary directory, made exclusively with
// mode 0600 so that no planted name or link is followed, and filled by
// `fill` (given its path) where there is one; removed when the returned
// guard goes. nullopt when none can be made or filled (in_temp_dirs).
std::optional<RemoveOnExit> create_private_temp(
    std::string_view stem, const std::function<bool(const std::string&)>& fill = {});

// A private file in the temporary directory that no name leads to, open for
// reading and writing and filled by `fill` (given its descriptor) where
// there is one: for a scratch copy that only its maker reads back. It goes
// when the descriptor is closed, so it needs neither a removal nor any
// flush to disk. An invalid Fd when none can be made or filled
// (in_temp_dirs).
Fd open_scratch_file(const std::function<bool(int)>& fill = {});

// True when `path` names a regular file (through any links).
bool is_regular_file(const std::string& path);
void remove_file(const std::string& path);

// Removes `path` when it is a symbolic link, a FIFO, a socket or a device,
// and leaves a regular file or a directory: a kit command about to write a
// file at a fixed name then makes a file of its own instead of writing
// through a link planted there or waiting for ever to open a FIFO.
void remove_planted_entry(const std::string& path);

}  // namespace davo
