#include "namespaces.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "child_exit.hpp"

namespace test_ns {
namespace {

bool write_proc(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool enter_private_mounts() {
    // Read before unshare, because a new user namespace shows the overflow ids until its maps are
    // written.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // The kernel refuses an unprivileged gid_map write until setgroups is denied, so this
        // comes first.
        write_proc("/proc/self/setgroups", "deny");
        if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // A new namespace can inherit shared propagation; without this, later mounts could spread back
    // to the host.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

constexpr int kNotPermitted = 77;

}  // namespace

std::optional<int> run_with_private_mounts(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        if (!enter_private_mounts()) child::exit_now(kNotPermitted);
        int rc = body();
        std::fflush(nullptr);
        child::exit_now(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
    if (WEXITSTATUS(status) == kNotPermitted) return std::nullopt;
    return WEXITSTATUS(status);
}

bool mount_tmpfs(const char* dir, unsigned kib) {
    std::string opts = "size=" + std::to_string(kib) + "k";
    return mount("davo-test", dir, "tmpfs", 0, opts.c_str()) == 0;
}

bool overlay_etc(const std::filesystem::path& stage, std::string& why) {
    namespace fs = std::filesystem;
    if (mount("tmpfs", stage.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        why = "tmpfs on the stage";
        return false;
    }
    const fs::path real = stage / "real";
    fs::create_directory(real);
    if (mount("/etc", real.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        why = "bind mount of /etc";
        return false;
    }
    if (mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0) {
        why = "tmpfs over /etc";
        return false;
    }
    // The links point into the bind mount, which had to be made before the tmpfs hid the real
    // /etc.
    for (const auto& e : fs::directory_iterator(real))
        fs::create_symlink(e.path(), fs::path("/etc") / e.path().filename());
    fs::create_directories("/etc/conf/pack.d");
    return true;
}

}  // namespace test_ns
