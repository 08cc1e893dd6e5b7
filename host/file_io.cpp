#include "host/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/syscalls.hpp"

namespace davo {

Fd& Fd::operator=(Fd&& o) noexcept {
    // Taken before the close, so that a move to itself keeps the descriptor.
    const int fd = o.release();
    close();
    fd_ = fd;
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

long SizedReader::read_at(unsigned long long offset, std::span<unsigned char> out) {
    if (left_ < 0) return -1;
    const auto length = static_cast<unsigned long long>(left_);
    if (offset >= length) return 0;
    const auto want = static_cast<std::size_t>(std::min<unsigned long long>(length - offset, out.size()));
    const long got = davo::read_at(fd_, static_cast<long long>(offset), out.first(want));
    return got < 0 || static_cast<std::size_t>(got) < want ? -1 : got;
}

Fd open_for_update(const std::string& path) {
    Fd fd(sys::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || sys::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
    return fd;
}

bool write_at(int fd, long long offset, std::span<const unsigned char> data) {
    return sys::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset && write_all(fd, data);
}

long read_at(int fd, long long offset, std::span<unsigned char> out) {
    return sys::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset ? read_up_to(fd, out) : -1;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // A file in the root directory: "/" itself.
    return path.substr(0, std::max<std::size_t>(slash, 1));
}

Fd open_directory_of(const std::string& path) {
    return Fd(sys::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool sync_directory(Fd& dir) { return sys::fsync(dir.get()) == 0 && dir.close(); }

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
