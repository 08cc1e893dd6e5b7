#include "kit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scoped.hpp"

namespace kithost {

namespace {

// Creates the file exclusively: a kit is only ever written into a fresh
// directory, and an existing name there would mean someone else's file.
void write_new_file(const fs::path& path, mode_t mode, std::span<const unsigned char> bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) throw Failure(1, "cannot create " + path.string() + ": " + std::strerror(errno));
    const unsigned char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            close(fd);
            throw Failure(1, "cannot write " + path.string() + ": " + std::strerror(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) throw Failure(1, "cannot write " + path.string() + ": " + std::strerror(errno));
    // The umask must not take the kit commands' execute bits away.
    chmod(path.c_str(), mode);
}

}  // namespace

void extract_kit(const fs::path& root, std::string_view under) {
    for (const KitFile& f : embedded_kit()) {
        if (!f.path.starts_with(under)) continue;
        fs::path target = root / f.path;
        fs::create_directories(target.parent_path());
        write_new_file(target, f.mode, f.bytes);
    }
}

void extract_kit_flat(const fs::path& dir, std::string_view under) {
    for (const KitFile& f : embedded_kit())
        if (f.path.starts_with(under)) write_new_file(dir / fs::path(f.path).filename(), f.mode, f.bytes);
}

fs::path fresh_folder(const std::optional<std::string>& wanted, std::string_view stem) {
    if (!wanted) return make_private_dir(stem);
    fs::path root = absolute_path(*wanted);
    std::error_code ec;
    if (fs::exists(root, ec) && !fs::is_empty(root, ec))
        throw Failure(kUsage, root.string() + " is not empty; give a new or empty folder");
    fs::create_directories(root);
    return root;
}

}  // namespace kithost
