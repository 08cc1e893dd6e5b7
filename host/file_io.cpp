#include "host/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "host/syscalls.hpp"

namespace davo {

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

Fd::~Fd() { close(); }

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

bool Fd::close() {
    if (fd_ < 0) return true;
    int fd = release();
    return sys::close(fd) == 0;
}

Fd open_for_reading(const char* path) {
    // O_NONBLOCK keeps a FIFO or a device at the name from stopping the host
    // in open(); on a regular file it changes nothing for read().
    Fd fd(sys::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fd;
    struct stat st {};
    if (sys::fstat(fd.get(), &st) != 0) return Fd();
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return Fd();
    }
    return fd;
}

Fd open_for_reading(const std::string& path) { return open_for_reading(path.c_str()); }

long read_up_to(int fd, std::span<unsigned char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = sys::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

bool read_exact(int fd, std::span<unsigned char> out) {
    return read_up_to(fd, out) == static_cast<long>(out.size());
}

bool write_all(int fd, std::span<const unsigned char> data) {
    while (!data.empty()) {
        ssize_t n = sys::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

SizedReader::SizedReader(int fd) : fd_(fd), left_(-1) {
    struct stat st {};
    if (sys::fstat(fd, &st) == 0) left_ = static_cast<long long>(st.st_size);
}

long SizedReader::read(std::span<unsigned char> out) {
    if (left_ < 0) return -1;
    const auto want =
        static_cast<std::size_t>(std::min(left_, static_cast<long long>(out.size())));
    const long got = read_up_to(fd_, out.first(want));
    if (got < 0 || static_cast<std::size_t>(got) < want) return -1;
    left_ -= got;
    return got;
}

Fd open_for_update(const std::string& path) {
    Fd fd(sys::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || sys::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
    return fd;
}

TextFinder::TextFinder(std::string_view what) : what_(what) {
    if (what_.empty()) found_ = 0;
}

void TextFinder::feed(std::span<const unsigned char> piece) {
    if (found_ != kNowhere) return;
    const std::string_view bytes(reinterpret_cast<const char*>(piece.data()), piece.size());
    const std::size_t keep = what_.size() - 1;
    if (!tail_.empty()) {
        // One that begins in the pieces before and ends in this one.
        const std::string joint = tail_ + std::string(bytes.substr(0, keep));
        if (const std::size_t at = joint.find(what_); at != std::string::npos) {
            found_ = fed_ - static_cast<long long>(tail_.size()) + static_cast<long long>(at);
            return;
        }
    }
    if (const std::size_t at = bytes.find(what_); at != std::string_view::npos) {
        found_ = fed_ + static_cast<long long>(at);
        return;
    }
    tail_ += bytes.substr(bytes.size() > keep ? bytes.size() - keep : 0);
    if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
    fed_ += static_cast<long long>(bytes.size());
}

bool write_at(int fd, long long offset, std::span<const unsigned char> data) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset && write_all(fd, data);
}

long read_at(int fd, long long offset, std::span<unsigned char> out) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset ? read_up_to(fd, out) : -1;
}

namespace {

// Hands every block of the open file `in` to `sink` until the file ends;
// false when a read or the sink fails.
template <class Sink>
bool copy_content(int in, Sink&& sink) {
    std::vector<unsigned char> buf(64 * 1024);
    for (;;) {
        const long n = read_up_to(in, buf);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!sink(std::span<const unsigned char>(buf).first(static_cast<std::size_t>(n))))
            return false;
    }
}

// A name nobody else is likely to pick; O_EXCL settles any collision. Never
// draws from rand(): the codec's keys depend on the process's sequence.
std::string unique_suffix() {
    static unsigned counter = 0;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    unsigned long long v = (static_cast<unsigned long long>(getpid()) << 32) ^
                           static_cast<unsigned long long>(now) ^ (++counter * 0x9E3779B97F4A7C15ull);
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 8; ++i, v /= 36) s += kAlphabet[v % 36];
    return s;
}

// Creates a new file under `prefix` + a unique suffix, never opening one that
// already exists (nor following a link); the path goes into `path`.
Fd create_exclusive(const std::string& prefix, mode_t mode, std::string& path,
                    int access = O_WRONLY) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix + unique_suffix();
        int fd = sys::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd >= 0) return Fd(fd);
        if (errno != EEXIST) break;
    }
    path.clear();
    return Fd();
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rule of the kernel's protected_regular: in a sticky directory that
// others may write, a file owned by neither the caller nor the directory's
// owner may have been put there by anyone who can write the directory.
bool may_be_planted(const struct stat& file, const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
           file.st_uid != geteuid() && file.st_uid != dir.st_uid;
}

// What a rewrite finds at its target.
struct Target {
    // A regular file is there whose owner, group and mode are to be taken
    // over, and which may be rewritten in place.
    bool trusted = false;
    struct stat st {};
};

// nullopt when the target may not be rewritten: its status cannot be looked
// up, or it is a file the caller may not write. A link at the name is what
// a rename replaces, so it lends nothing, and is not checked for writing.
std::optional<Target> examine(const std::string& path) {
    Target t;
    if (sys::lstat(path.c_str(), &t.st) != 0) {
        if (errno == ENOENT) return t;
        return std::nullopt;
    }
    if (!S_ISREG(t.st.st_mode)) return t;
    // The effective ids, as an open uses them: root may write any file but
    // one on a read-only filesystem (or an immutable one).
    if (sys::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return std::nullopt;
    struct stat dir {};
    if (sys::stat(directory_of(path).c_str(), &dir) != 0) return std::nullopt;
    t.trusted = !may_be_planted(t.st, dir);
    return t;
}

// The access ACL of a file: the users and groups beyond its owner, group
// and others that it lets in, and the mask that its group bits then show.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// A file without an ACL, or a filesystem without ACLs.
bool no_acl(int error) { return error == ENODATA || error == ENOTSUP; }

// Gives the new file `fd` the access ACL of the file at `path` where
// `carried`, else none: one inherited from the directory's default ACL lets
// in no one whom the old file's rights did not.
bool take_over_acl(int fd, const std::string& path, bool carried) {
    const auto none = [fd] { return sys::fremovexattr(fd, kAccessAcl) == 0 || no_acl(errno); };
    if (!carried) return none();
    const ssize_t size = sys::lgetxattr(path.c_str(), kAccessAcl, nullptr, 0);
    if (size < 0) return no_acl(errno) && none();
    std::vector<char> acl(static_cast<std::size_t>(size));
    const ssize_t got = sys::lgetxattr(path.c_str(), kAccessAcl, acl.data(), acl.size());
    return got >= 0 && sys::fsetxattr(fd, kAccessAcl, acl.data(), static_cast<std::size_t>(got), 0) == 0;
}

// Gives the new file `fd` the owner and group of the file at `path` that it
// replaces, examined as `replaced`, where the process may set them (else
// the owner, or both, stay what a new file gets), and its permission bits
// and ACL. Where the group stays the caller's, its bits are only those the
// others had, and no ACL is carried over. Set-ID bits are not carried over
// to rewritten data.
bool take_over_rights(int fd, const std::string& path, const struct stat& replaced) {
    // EPERM: an owner or group the process may not give. EINVAL: an id this
    // user namespace has no mapping for (it shows as the overflow id).
    const auto refused = [] { return errno == EPERM || errno == EINVAL; };
    mode_t mode = replaced.st_mode & 0777;
    bool group_kept = true;
    if (sys::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        if (!refused()) return false;
        if (sys::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
            if (!refused()) return false;
            // The file stays in the caller's group, which is to get no more
            // than the others had: the group bits lent it nothing.
            group_kept = false;
            mode &= ~(S_IRWXG & ~((mode & S_IRWXO) << 3));
        }
    }
    return sys::fchmod(fd, mode) == 0 && take_over_acl(fd, path, group_kept);
}

// The errors with which a directory refuses a new file of this caller.
bool refused_by_directory(int error) { return error == EACCES || error == EPERM; }

// The errors with which a rename leaves a file at its name that the caller
// may still write: a sticky directory, where only the owner of the file or
// of the directory may replace it, or a file that something is mounted on.
bool name_kept(int error) { return error == EPERM || error == EBUSY; }

// The file examined as `expected`, opened for writing in place and not
// truncated yet, so that a call that fails before it writes leaves it as it
// was; an invalid Fd when another file (a link, a FIFO) is at the name now.
Fd open_examined(const std::string& path, const struct stat& expected) {
    Fd fd(sys::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || sys::fstat(fd.get(), &st) != 0 || st.st_dev != expected.st_dev ||
        st.st_ino != expected.st_ino)
        return Fd();
    return fd;
}

// Ends a rewrite in place of `length` bytes: the old content beyond them
// goes, and the file is flushed.
bool finish_in_place(Fd& fd, off_t length) {
    return sys::ftruncate(fd.get(), length) == 0 && sys::fsync(fd.get()) == 0 && fd.close();
}

// Rewrites the file examined as `expected` in place with the content of
// `from`, read from where it stands.
bool overwrite_in_place(int from, const std::string& path, const struct stat& expected) {
    Fd to = open_examined(path, expected);
    if (!to) return false;
    off_t length = 0;
    return copy_content(from,
                        [&](std::span<const unsigned char> b) {
                            length += static_cast<off_t>(b.size());
                            return write_all(to.get(), b);
                        }) &&
           finish_in_place(to, length);
}

}  // namespace

AtomicOutput::AtomicOutput(std::string target) : target_(std::move(target)) {
    // A replacement starts private and is given the old file's rights
    // before any data goes in, so that it is never readable by more than the
    // old file was; a new file gets what fopen("wb") would give it.
    const auto found = examine(target_);
    if (!found) return;
    if (found->trusted) trusted_ = found->st;
    fd_ = create_exclusive(target_ + ".", trusted_ ? 0600 : 0666, temp_);
    if (!fd_) {
        if (trusted_ && refused_by_directory(errno)) {
            fd_ = open_examined(target_, *trusted_);
            in_place_ = static_cast<bool>(fd_);
        }
        return;
    }
    if (trusted_ && !take_over_rights(fd_.get(), target_, *trusted_)) fd_.close();
}

AtomicOutput::~AtomicOutput() {
    if (!temp_.empty()) {
        fd_.close();
        sys::remove(temp_.c_str());
    }
}

bool AtomicOutput::write(std::span<const unsigned char> data) {
    if (!fd_ || failed_) return false;
    if (!write_all(fd_.get(), data)) failed_ = true;
    written_ += static_cast<off_t>(data.size());
    return !failed_;
}

bool AtomicOutput::commit() {
    if (!fd_ || failed_) return false;
    if (in_place_) return finish_in_place(fd_, written_);
    // Flushed before the rename, so that the name never points at a file
    // whose data is not yet on disk.
    if (sys::fsync(fd_.get()) != 0 || !fd_.close()) return false;
    if (sys::rename(temp_.c_str(), target_.c_str()) == 0) {
        temp_.clear();
        return true;
    }
    // The directory keeps the name but the file there may be written: it is
    // rewritten in place, as where the directory takes no new file.
    if (!trusted_ || !name_kept(errno)) return false;
    Fd made = open_for_reading(temp_);
    return made && overwrite_in_place(made.get(), target_, *trusted_);
}

bool write_file(const std::string& path, std::string_view text) {
    AtomicOutput out(path);
    return out.write(bytes_of(text)) && out.commit();
}

bool install_file(const std::string& made, const std::string& target) {
    RemoveOnExit gone(made);
    Fd in = open_for_reading(made);
    if (!in) return false;
    const auto found = examine(target);
    if (!found) return false;
    // `made` already has the rights of a new name; a trusted target's are
    // given to it before it takes the target's place.
    if (found->trusted && !take_over_rights(in.get(), target, found->st)) return false;
    if (sys::rename(made.c_str(), target.c_str()) == 0) {
        gone.release();
        return true;
    }
    // A name the directory keeps: straight into the file, with no second
    // copy beside it.
    if (name_kept(errno)) return found->trusted && overwrite_in_place(in.get(), target, found->st);
    if (errno != EXDEV && !refused_by_directory(errno)) return false;
    AtomicOutput out(target);
    return copy_content(in.get(), [&](std::span<const unsigned char> b) { return out.write(b); }) &&
           out.commit();
}

RemoveOnExit::~RemoveOnExit() {
    if (!path_.empty()) sys::remove(path_.c_str());
}

// $TMPDIR, when it names a directory in which this process may make files;
// one that is missing, no directory or not writable counts as unset. Looked
// at directly, not through the system-call seam: it chooses a directory and
// makes nothing.
std::string temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    struct stat st {};
    if (dir && *dir && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
        ::faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) == 0)
        return dir;
    return kTmp;
}

bool refuses_data(int error, int fd) {
    const auto full = [](int e) { return e == ENOSPC || e == EDQUOT || e == EIO; };
    if (full(error)) return true;
    // What filled the file may have freed its room again, or been a kit
    // command whose error is not ours to see: one more page tells.
    std::array<unsigned char, 4096> page{};
    return ::lseek(fd, 0, SEEK_END) >= 0 && sys::write(fd, page.data(), page.size()) < 0 &&
           full(errno);
}

std::optional<RemoveOnExit> create_private_temp(std::string_view stem,
                                                const std::function<bool(const std::string&)>& fill) {
    return in_temp_dirs([&](const std::string& dir, bool& elsewhere) -> std::optional<RemoveOnExit> {
        std::string path;
        Fd fd = create_exclusive(dir + "/" + std::string(stem) + ".", 0600, path);
        elsewhere = !fd;
        if (!fd) return std::nullopt;
        RemoveOnExit temp(std::move(path));
        if (!fd.close()) return std::nullopt;
        if (!fill || fill(temp.path())) return temp;
        const int error = errno;
        Fd probe(sys::open(temp.path().c_str(), O_WRONLY | O_NOFOLLOW));
        elsewhere = probe && refuses_data(error, probe.get());
        return std::nullopt;
    });
}

Fd open_scratch_file(const std::function<bool(int)>& fill) {
    return in_temp_dirs([&](const std::string& dir, bool& elsewhere) {
        Fd fd(sys::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL, 0600));
        // A filesystem without unnamed files: a fresh name, removed at once.
        if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            std::string path;
            fd = create_exclusive(dir + "/scratch.", 0600, path, O_RDWR);
            if (fd && sys::remove(path.c_str()) != 0) fd.close();
        }
        elsewhere = !fd;
        if (!fd || !fill || fill(fd.get())) return fd;
        elsewhere = refuses_data(errno, fd.get());
        return Fd();
    });
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return sys::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_file(const std::string& path) { sys::remove(path.c_str()); }

void remove_planted_entry(const std::string& path) {
    // O_PATH with O_NOFOLLOW opens the entry itself and touches nothing it
    // points at (no device is opened, no FIFO waited on).
    Fd fd(sys::open(path.c_str(), O_PATH | O_NOFOLLOW));
    struct stat st {};
    if (!fd || sys::fstat(fd.get(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return;
    fd.close();
    sys::remove(path.c_str());
}

}  // namespace davo
