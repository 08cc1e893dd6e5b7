#include "interrupt_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace kithost {

namespace {

// The private directory of the seal or unseal under way, for the handler of
// a signal that ends the command: a plain buffer, since the handler may not
// allocate.
char interrupted_workbench[PATH_MAX];
volatile sig_atomic_t workbench_armed = 0;

// Empties and removes the workbench with system calls alone, which are safe
// in a signal handler. It holds files and links, never a directory.
void remove_workbench_now() {
    const int fd = open(interrupted_workbench, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char entries[4096];
        long n;
        while ((n = syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0) {
            for (long at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct dirent64*>(entries + at);
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    unlinkat(fd, e->d_name, 0);
                at += e->d_reclen;
            }
        }
        close(fd);
    }
    rmdir(interrupted_workbench);
}

// SA_RESETHAND has put back the default action, which ends the process as
// the signal would have once the handler returns and unblocks it.
void on_ending_signal(int sig) {
    if (workbench_armed) remove_workbench_now();
    raise(sig);
}

}  // namespace

// SIGPIPE too: an unsealing to standard output that a reader stops taking
// (`| head`) ends by it, with the whole plain copy still in the directory.
RemovedWhenInterrupted::RemovedWhenInterrupted() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : kEndingSignals) sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &saved_mask_);
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    // A signal ignored (SIGHUP under nohup) stays ignored.
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        if (sigaction(kEndingSignals[i], nullptr, &saved_[i]) == 0 && saved_[i].sa_handler != SIG_IGN)
            sigaction(kEndingSignals[i], &sa, nullptr);
}

RemovedWhenInterrupted::~RemovedWhenInterrupted() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    workbench_armed = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &saved_[i], nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
}

void RemovedWhenInterrupted::arm(const std::filesystem::path& dir) {
    const std::string& p = dir.native();
    if (!p.empty() && p.size() < sizeof interrupted_workbench) {
        std::memcpy(interrupted_workbench, p.c_str(), p.size() + 1);
        workbench_armed = 1;
    }
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
}

}  // namespace kithost
