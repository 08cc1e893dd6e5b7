/*
 * Changes a piece of process state or makes a scratch directory in a constructor and undoes it in
 * the destructor, and reads and writes whole files. The environment and the current directory
 * belong to the whole process, so nested scopes have to end in reverse order, as local objects do.
 * Failed system calls mostly become a Failure whose text is built from errno, which is why errno
 * is saved where cleanup could change it.
 */
#include "scoped.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kithost {

namespace {

std::string system_error(std::string_view what, const fs::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// Longest temporary directory kithost uses, so that a suite root below it
// leaves room for "/precert/results/0001e/journal" and the like.
constexpr std::size_t kMaxTempDir = 64;

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is copied, since setenv may invalidate the pointer; a variable that was not
    // set leaves saved_ empty and is unset again later.
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (setenv(name_.c_str(), value.c_str(), 1) != 0)
        throw Failure(1, "cannot set " + name_ + ": " + std::strerror(errno));
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        setenv(name_.c_str(), saved_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedCwd::ScopedCwd(const fs::path& dir) : saved_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (saved_ < 0) throw Failure(1, system_error("cannot open the current directory", "."));
    if (chdir(dir.c_str()) != 0) {
        // close may change errno, and the destructor does not run after a throwing constructor, so
        // the descriptor is closed here.
        int err = errno;
        close(saved_);
        errno = err;
        throw Failure(kUsage, system_error("cannot enter", dir));
    }
}

ScopedCwd::~ScopedCwd() {
    if (fchdir(saved_) != 0) {
        // Without its directory the rest of the command would address the
        // wrong files; nothing sensible can go on.
        std::perror("kithost: cannot return to the previous directory");
        std::_Exit(1);
    }
    close(saved_);
}

fs::path make_private_dir(const fs::path& parent, std::string_view stem) {
    std::string templ = (parent / (std::string(stem) + ".XXXXXX")).string();
    if (!mkdtemp(templ.data())) throw Failure(1, system_error("cannot make a directory in", parent));
    return templ;
}

fs::path make_private_dir(std::string_view stem) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    // The 8 covers "/" and ".XXXXXX": with a 13-character stem a base of 43 characters gives 64
    // and is kept, while one of 44 gives 65 and becomes /tmp.
    if (ec || base.string().size() + stem.size() + 8 > kMaxTempDir) base = "/tmp";
    return make_private_dir(base, stem);
}

PrivateDir::PrivateDir(std::string_view stem) : path_(make_private_dir(stem)) {}

PrivateDir::PrivateDir(const fs::path& parent, std::string_view stem) : path_(make_private_dir(parent, stem)) {}

PrivateDir::~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path PrivateDir::release() {
    fs::path p = std::move(path_);
    // A moved-from path has unspecified content, and only an empty one stops the destructor from
    // removing the directory.
    path_.clear();
    return p;
}

std::string absolute_path(const std::string& path) {
    std::string p = fs::absolute(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    // An empty file sets failbit on `s`, not badbit on `in`, so it yields an empty string and not
    // nullopt.
    if (in.bad()) return std::nullopt;
    return std::move(s).str();
}

void write_file_atomically(const fs::path& target, std::string_view bytes) {
    std::string temp = target.string() + ".kithost.XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) throw Failure(1, system_error("cannot write", target));
    // mkstemp makes the file 0600; give it what a new file normally gets.
    mode_t mask = umask(0);
    // umask can only be read by setting it, so it is put back at once; a mask of 022 turns 0666
    // into 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure, or the loop might never end.
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    int err = errno;
    // close can report a late write error; an earlier failure keeps its own errno.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = err;
        throw Failure(1, system_error("cannot write", target));
    }
}

}  // namespace kithost
