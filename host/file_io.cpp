#include "host/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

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

// Gives the new file `fd` the permission bits of the file it replaces, and
// its group where the process may set that (else the group stays the one a
// new file gets). Set-ID bits are not carried over to rewritten data.
bool take_over_permissions(int fd, const struct stat& replaced) {
    // EPERM: not a group of this process. EINVAL: a group this user namespace
    // has no mapping for (it shows as the overflow group).
    if (sys::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0 && errno != EPERM &&
        errno != EINVAL)
        return false;
    return sys::fchmod(fd, replaced.st_mode & 0777) == 0;
}

}  // namespace

AtomicOutput::AtomicOutput(std::string target) : target_(std::move(target)) {
    // A replacement starts private and is given the old file's permissions
    // before any data goes in, so that it is never readable by more than the
    // old file was; a new file gets what fopen("wb") would give it. A file
    // whose permissions cannot be looked up is not replaced. A link at the
    // name is what the rename replaces: the permissions of whatever it
    // points at are not taken over.
    struct stat replaced {};
    const bool found = sys::lstat(target_.c_str(), &replaced) == 0;
    if (!found && errno != ENOENT) return;
    const bool replacing = found && S_ISREG(replaced.st_mode);
    fd_ = create_exclusive(target_ + ".", replacing ? 0600 : 0666, temp_);
    if (fd_ && replacing && !take_over_permissions(fd_.get(), replaced)) fd_.close();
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
    return !failed_;
}

bool AtomicOutput::commit() {
    if (!fd_ || failed_) return false;
    // Flushed before the rename, so that the name never points at a file
    // whose data is not yet on disk.
    if (sys::fsync(fd_.get()) != 0 || !fd_.close()) return false;
    if (sys::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    temp_.clear();
    return true;
}

bool write_file(const std::string& path, std::string_view text) {
    AtomicOutput out(path);
    return out.write(bytes_of(text)) && out.commit();
}

RemoveOnExit::~RemoveOnExit() {
    if (!path_.empty()) sys::remove(path_.c_str());
}

namespace {

std::string temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    return (dir && *dir) ? dir : "/tmp";
}

}  // namespace

std::optional<RemoveOnExit> create_private_temp(std::string_view stem) {
    std::string prefix = temp_directory();
    prefix += '/';
    prefix += stem;
    prefix += '.';
    std::string path;
    Fd fd = create_exclusive(prefix, 0600, path);
    if (!fd || !fd.close()) {
        if (!path.empty()) sys::remove(path.c_str());
        return std::nullopt;
    }
    return RemoveOnExit(std::move(path));
}

Fd open_scratch_file() {
    const std::string dir = temp_directory();
    Fd fd(sys::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL, 0600));
    // A filesystem without unnamed files: a fresh name, removed at once.
    if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string path;
        fd = create_exclusive(dir + "/scratch.", 0600, path, O_RDWR);
        if (fd && sys::remove(path.c_str()) != 0) return Fd();
    }
    return fd;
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
