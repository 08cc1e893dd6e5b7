#include "host/private_temp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/fresh_name.hpp"
#include "host/syscalls.hpp"

namespace davo {

RemoveOnExit::~RemoveOnExit() {
    if (!path_.empty()) sys::remove(path_.c_str());
}

namespace {

constexpr const char* kTmp = "/tmp";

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

// A file that `make` makes in the temporary directory it is given: in the
// one temp_dir() chooses, else in /tmp. A TMPDIR that looked usable but
// takes no file (a name below it too long for the system, no room left for
// a new file) counts as unset as well.
template <class Make>
Fd make_in_temp_dir(Make&& make) {
    const std::string dir = temp_dir();
    Fd fd = make(dir);
    if (!fd && dir != kTmp) fd = make(kTmp);
    return fd;
}

// A fresh private temporary, open for writing in `fd`.
std::optional<RemoveOnExit> open_private_temp(std::string_view stem, Fd& fd) {
    std::string path;
    fd = make_in_temp_dir([&](const std::string& dir) {
        return create_exclusive(dir + "/" + std::string(stem) + ".", 0600, path);
    });
    if (!fd) return std::nullopt;
    return RemoveOnExit(std::move(path));
}

}  // namespace

std::optional<RemoveOnExit> create_private_temp(std::string_view stem) {
    Fd fd;
    auto temp = open_private_temp(stem, fd);
    if (!temp || !fd.close()) return std::nullopt;
    return temp;
}

std::optional<RemoveOnExit> copy_to_private_temp(const std::string& path, std::string_view stem) {
    Fd in = open_for_reading(path);
    if (!in) return std::nullopt;
    Fd out;
    auto copy = open_private_temp(stem, out);
    if (!copy ||
        !copy_content(in.get(), [&](std::span<const unsigned char> b) { return write_all(out.get(), b); }) ||
        !out.close())
        return std::nullopt;
    return copy;
}

std::optional<RemoveOnExit> link_aside(const std::string& path) {
    // In a sticky directory only the owner of the file or of the directory
    // may remove a name of the file again.
    struct stat file {}, dir {};
    if (sys::lstat(path.c_str(), &file) != 0 || sys::stat(directory_of(path).c_str(), &dir) != 0 ||
        ((dir.st_mode & S_ISVTX) != 0 && file.st_uid != geteuid() && dir.st_uid != geteuid()))
        return std::nullopt;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string aside = path + "." + unique_suffix();
        if (::link(path.c_str(), aside.c_str()) == 0) return RemoveOnExit(std::move(aside));
        if (errno != EEXIST) break;
    }
    return std::nullopt;
}

Fd open_scratch_file() {
    return make_in_temp_dir([](const std::string& dir) {
        Fd fd(sys::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL, 0600));
        // A filesystem without unnamed files: a fresh name, removed at once.
        if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            std::string path;
            fd = create_exclusive(dir + "/scratch.", 0600, path, O_RDWR);
            if (fd && sys::remove(path.c_str()) != 0) return Fd();
        }
        return fd;
    });
}

}  // namespace davo
