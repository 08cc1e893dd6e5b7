#include "stand_in_conf.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "scoped.hpp"

namespace kithost {

namespace {

constexpr const char* kPackDir = "/etc/conf/pack.d";

bool write_proc(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

}  // namespace

bool enter_mount_namespace() {
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    if (unshare(CLONE_NEWNS) == 0) return true;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    write_proc("/proc/self/setgroups", "deny");
    return write_proc("/proc/self/uid_map", uid + " " + uid + " 1") &&
           write_proc("/proc/self/gid_map", gid + " " + gid + " 1");
}

namespace {

// Mounts made private first, so that nothing reaches the machine's own
// namespace. The real /etc stays reachable through a bind mount on a tmpfs
// over `stage`; in the parent's namespace the stage is an empty directory,
// which the parent removes. Nothing in here may remove the stage: below it
// lies the machine's /etc.
bool stand_in_etc(const fs::path& stage) {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount("kithost", stage.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
    const fs::path real = stage / "etc";
    std::error_code ec;
    fs::create_directory(real, ec);
    if (ec || mount("/etc", real.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    if (mount("kithost", "/etc", "tmpfs", 0, "mode=0755") != 0) return false;
    for (auto it = fs::directory_iterator(real, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path name = it->path().filename();
        // A conf/ of the machine's own is hidden by the stand-in.
        if (name == "conf") continue;
        fs::create_symlink(it->path(), "/etc" / name, ec);
    }
    if (ec) return false;
    fs::create_directories(kPackDir, ec);
    return !ec;
}

void flush_output() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

// The child's work: set up, tell the parent, run. It ends with _exit and
// never unwinds into the parent's frames (whose objects own the stage).
[[noreturn]] void run_child(const fs::path& stage, int ready, const std::function<int()>& body) {
    int status = 1;
    if (enter_mount_namespace() && stand_in_etc(stage)) {
        const char yes = 1;
        const bool told = write(ready, &yes, 1) == 1;
        close(ready);
        if (told) {
            try {
                status = body();
            } catch (const Failure& e) {
                std::cerr << "kithost: " << e.what() << std::endl;
                status = e.status;
            } catch (const std::exception& e) {
                std::cerr << "kithost: " << e.what() << std::endl;
            }
        }
    }
    flush_output();
    _exit(status);
}

}  // namespace

std::optional<int> with_stand_in_conf(const std::function<int()>& body) {
    PrivateDir stage("kithost-etc");
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
    flush_output();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        run_child(stage.path(), ready[1], body);
    }
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        return std::nullopt;
    }
    // The child closes its end at once when it cannot set up: no byte.
    char yes = 0;
    ssize_t got;
    while ((got = read(ready[0], &yes, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 1;
    if (got != 1) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

fs::path driver_object(std::string_view driver) { return fs::path(kPackDir) / driver / "Driver.o"; }

void put_driver_object(std::string_view driver, std::string_view bytes) {
    fs::create_directories(driver_object(driver).parent_path());
    write_file_atomically(driver_object(driver), bytes);
}

}  // namespace kithost
