#include "host/atomic_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/fresh_name.hpp"
#include "host/private_temp.hpp"
#include "host/syscalls.hpp"

namespace davo {

namespace {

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
    // A file of the caller's own was planted by nobody else, wherever it is.
    struct stat dir {};
    if (t.st.st_uid != geteuid() && sys::stat(directory_of(path).c_str(), &dir) != 0)
        return std::nullopt;
    t.trusted = t.st.st_uid == geteuid() || !may_be_planted(t.st, dir);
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
    // What the new file has already is not given to it again.
    struct stat made {};
    if (sys::fstat(fd, &made) != 0) return false;
    if ((made.st_uid != replaced.st_uid || made.st_gid != replaced.st_gid) &&
        sys::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        if (!refused()) return false;
        if (sys::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
            if (!refused()) return false;
            // The file stays in the caller's group, which is to get no more
            // than the others had: the group bits lent it nothing.
            group_kept = false;
            mode &= ~(S_IRWXG & ~((mode & S_IRWXO) << 3));
        }
    }
    return ((made.st_mode & 07777) == mode || sys::fchmod(fd, mode) == 0) &&
           take_over_acl(fd, path, group_kept);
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

// Marks a file rewritten in place as torn, before the first of its new
// bytes goes in: its first byte is 0 on disk.
bool mark_torn(int fd) {
    constexpr unsigned char kTorn[1] = {0};
    return write_at(fd, 0, kTorn) && sys::fsync(fd) == 0;
}

// Ends a marked rewrite in place of `length` bytes: the old content beyond
// them goes, the file is flushed, and then gets its true first byte `first`
// and is flushed again. An empty one could not be told from a torn one.
bool finish_in_place(Fd& fd, off_t length, unsigned char first) {
    const unsigned char whole[1] = {first};
    return length > 0 && sys::ftruncate(fd.get(), length) == 0 && sys::fsync(fd.get()) == 0 &&
           write_at(fd.get(), 0, whole) && sys::fsync(fd.get()) == 0 && fd.close();
}

// Takes the bytes of a marked rewrite in place in turn: the first one is
// kept back (one that is 0 cannot mark the file and fails it), the rest
// goes in after it.
bool write_marked(int fd, off_t written, std::span<const unsigned char> data, unsigned char& first) {
    if (data.empty()) return true;
    if (written == 0) {
        first = data[0];
        if (first == 0 || !mark_torn(fd) || sys::lseek(fd, 1, SEEK_SET) != 1) return false;
        data = data.subspan(1);
    }
    return write_all(fd, data);
}

// Rewrites the file examined as `expected` in place with the content of
// `from`, read from where it stands, marked.
bool overwrite_in_place(int from, const std::string& path, const struct stat& expected) {
    Fd to = open_examined(path, expected);
    if (!to) return false;
    off_t length = 0;
    unsigned char first = 0;
    return copy_content(from,
                        [&](std::span<const unsigned char> b) {
                            const bool ok = write_marked(to.get(), length, b, first);
                            length += static_cast<off_t>(b.size());
                            return ok;
                        }) &&
           finish_in_place(to, length, first);
}

// The temporaries that earlier rewrites of `target` left beside it.
void remove_leftovers_of(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    remove_leftovers(directory_of(target),
                     (slash == std::string::npos ? target : target.substr(slash + 1)) + ".");
}

}  // namespace

AtomicOutput::AtomicOutput(std::string target, InPlace in_place)
    : target_(std::move(target)), rule_(in_place) {
    // A replacement starts private and is given the old file's rights
    // before any data goes in, so that it is never readable by more than the
    // old file was; a new file gets what fopen("wb") would give it.
    const auto found = examine(target_);
    if (!found) return;
    if (found->trusted) trusted_ = found->st;
    remove_leftovers_of(target_);
    fd_ = create_in_use(target_ + ".", trusted_ ? 0600 : 0666, temp_);
    // Sharing the descriptor's lock, past its close before the rename.
    if (fd_) held_ = Fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd_) {
        if (trusted_ && rule_ == InPlace::marked && refused_by_directory(errno)) {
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
    const bool ok = in_place_ ? write_marked(fd_.get(), written_, data, first_)
                              : write_all(fd_.get(), data);
    if (!ok) failed_ = true;
    written_ += static_cast<off_t>(data.size());
    return !failed_;
}

bool AtomicOutput::commit() {
    if (!fd_ || failed_) return false;
    if (in_place_) return finish_in_place(fd_, written_, first_);
    // Flushed before the rename, so that the name never points at a file
    // whose data is not yet on disk.
    if (sys::fsync(fd_.get()) != 0 || !fd_.close()) return false;
    Fd dir = open_directory_of(target_);
    if (!dir) return false;
    if (sys::rename(temp_.c_str(), target_.c_str()) == 0) {
        temp_.clear();
        held_.close();
        return sync_directory(dir);
    }
    // The directory keeps the name but the file there may be written: it is
    // rewritten in place, as where the directory takes no new file.
    if (!trusted_ || rule_ != InPlace::marked || !name_kept(errno)) return false;
    Fd made = open_for_reading(temp_);
    return made && overwrite_in_place(made.get(), target_, *trusted_);
}

bool write_file(const std::string& path, std::string_view text, InPlace in_place) {
    AtomicOutput out(path, in_place);
    return out.write(bytes_of(text)) && out.commit();
}

bool install_file(const std::string& made, const std::string& target, InPlace in_place) {
    RemoveOnExit gone(made);
    Fd in = open_for_reading(made);
    return in && install_open_file(in.get(), gone, target, in_place);
}

bool install_open_file(int fd, RemoveOnExit& made, const std::string& target, InPlace in_place) {
    const auto found = examine(target);
    if (!found) return false;
    // `made` already has the rights of a new name; a trusted target's are
    // given to it before it takes the target's place.
    if (found->trusted && !take_over_rights(fd, target, found->st)) return false;
    Fd dir = open_directory_of(target);
    if (!dir) return false;
    if (sys::rename(made.path().c_str(), target.c_str()) == 0) {
        made.release();
        return sync_directory(dir);
    }
    const int error = errno;
    // The copies below read from where the descriptor stands.
    if (sys::lseek(fd, 0, SEEK_SET) != 0) return false;
    // A name the directory keeps: straight into the file, with no second
    // copy beside it.
    if (name_kept(error))
        return found->trusted && in_place == InPlace::marked && overwrite_in_place(fd, target, found->st);
    if (error != EXDEV && !refused_by_directory(error)) return false;
    AtomicOutput out(target, in_place);
    return copy_content(fd, [&](std::span<const unsigned char> b) { return out.write(b); }) &&
           out.commit();
}

}  // namespace davo
