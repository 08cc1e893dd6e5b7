#include "host/private_temp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "host/fresh_name.hpp"
#include "host/syscalls.hpp"

namespace davo {

namespace {

// How long a private temporary filled by a command that nobody holds is
// kept after its last change: the command may have put a new file at its
// name, which its maker holds only once the command is done.
constexpr std::chrono::seconds kCommandGrace(10);

}  // namespace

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
    return sys::lseek(fd, 0, SEEK_END) >= 0 && sys::write(fd, page.data(), page.size()) < 0 &&
           full(errno);
}

std::optional<RemoveOnExit> create_private_temp(std::string_view stem,
                                                const std::function<bool(const std::string&)>& fill,
                                                Filler filler) {
    return in_temp_dirs([&](const std::string& dir, bool& elsewhere) -> std::optional<RemoveOnExit> {
        std::string path;
        const std::string prefix = std::string(stem) + ".";
        remove_leftovers(dir, prefix, {},
                         filler == Filler::command ? kCommandGrace : std::chrono::seconds(0));
        Fd fd = create_in_use(dir + "/" + prefix, 0600, path);
        elsewhere = !fd;
        if (!fd) return std::nullopt;
        // The guard holds it in use through a descriptor that shares its lock.
        RemoveOnExit temp(std::move(path), Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)));
        if (!fd.close()) return std::nullopt;
        if (!fill) return temp;
        if (fill(temp.path())) {
            // A filler that put a new file at the name: that one is held.
            Fd filled(sys::open(temp.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat now {}, made {};
            if (filled && sys::fstat(filled.get(), &now) == 0 && sys::fstat(temp.held(), &made) == 0 &&
                (now.st_ino != made.st_ino || now.st_dev != made.st_dev) &&
                take_in_use(filled.get(), temp.path()))
                temp.hold(std::move(filled));
            return temp;
        }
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

}  // namespace davo
