#include "host/fresh_name.hpp"

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "host/syscalls.hpp"

namespace davo {

// Never draws from rand(): the codec's keys depend on the process's sequence.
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

Fd create_exclusive(const std::string& prefix, mode_t mode, std::string& path, int access) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix + unique_suffix();
        int fd = sys::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return Fd(fd);
        if (errno != EEXIST) break;
    }
    path.clear();
    return Fd();
}

namespace {

bool is_suffix_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether `rest` is one or more fresh-name suffixes joined by ".".
bool fresh_suffixes(std::string_view rest) {
    for (;;) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (part.size() < 6 || part.size() > 8) return false;
        for (char c : part)
            if (!is_suffix_char(c)) return false;
        if (dot == std::string_view::npos) return true;
        rest.remove_prefix(dot + 1);
    }
}

// The names in `dir` that are `stem` followed by fresh-name suffixes.
std::vector<std::string> fresh_names(const std::string& dir, std::string_view stem) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return names;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string_view name = e->d_name;
        if (name.size() > stem.size() && name.starts_with(stem) &&
            fresh_suffixes(name.substr(stem.size())))
            names.emplace_back(name);
    }
    return names;
}

}  // namespace

bool take_in_use(int fd, const std::string& path) {
    if (sys::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    // A sweep that held it before removes it by its name, before it lets go.
    struct stat named {}, opened {};
    return sys::lstat(path.c_str(), &named) == 0 && sys::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

Fd create_in_use(const std::string& prefix, mode_t mode, std::string& path, int access) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        Fd fd = create_exclusive(prefix, mode, path, access);
        if (!fd || take_in_use(fd.get(), path)) return fd;
        // Gone already, or about to go: the name is this call's to clear.
        sys::remove(path.c_str());
    }
    path.clear();
    return Fd();
}

void remove_leftovers(const std::string& dir, std::string_view stem,
                      const std::function<void(const std::string&)>& remove,
                      std::chrono::seconds grace) {
    const auto settled = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - grace);
    for (const auto& name : fresh_names(dir, stem)) {
        const std::string path = dir + "/" + name;
        struct stat found {}, opened {};
        if (sys::lstat(path.c_str(), &found) != 0 || found.st_uid != geteuid() ||
            !(S_ISREG(found.st_mode) || (remove && S_ISDIR(found.st_mode))) ||
            (grace.count() > 0 && found.st_ctime >= settled))
            continue;
        // Held while it is removed, so that it is not taken up meanwhile.
        Fd fd(sys::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd || sys::fstat(fd.get(), &opened) != 0 || opened.st_dev != found.st_dev ||
            opened.st_ino != found.st_ino || sys::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (remove)
            remove(path);
        else
            sys::remove(path.c_str());
    }
}

}  // namespace davo
