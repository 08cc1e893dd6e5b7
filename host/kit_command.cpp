#include "host/kit_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace davo {
namespace {

// A signal's disposition set for the length of a command and put back
// exactly (handler, flags and mask) when the object goes. sigaction fails
// only for a signal number that cannot be caught, and these are fixed ones
// that can.
class SignalSetting {
public:
    SignalSetting(int signo, void (*handler)(int)) : signo_(signo) {
        struct sigaction temporary {};
        temporary.sa_handler = handler;
        sigemptyset(&temporary.sa_mask);
        sigaction(signo_, &temporary, &saved_);
    }
    ~SignalSetting() { sigaction(signo_, &saved_, nullptr); }
    SignalSetting(const SignalSetting&) = delete;
    SignalSetting& operator=(const SignalSetting&) = delete;

    bool was_ignored() const { return saved_.sa_handler == SIG_IGN; }
    // Whether the host's children leave no status to wait for.
    bool reaped_by_kernel() const {
        return saved_.sa_handler == SIG_IGN || (saved_.sa_flags & SA_NOCLDWAIT) != 0;
    }

private:
    int signo_;
    struct sigaction saved_ {};
};

// The caller's signal mask with `signo` added, restored when the object
// goes (pthread_sigmask fails only for an unknown way of changing it).
class BlockedSignal {
public:
    explicit BlockedSignal(int signo) {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, signo);
        pthread_sigmask(SIG_BLOCK, &block, &saved_);
    }
    ~BlockedSignal() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    BlockedSignal(const BlockedSignal&) = delete;
    BlockedSignal& operator=(const BlockedSignal&) = delete;

    const sigset_t& saved() const { return saved_; }

private:
    sigset_t saved_{};
};

// The command's standard input, output and error: the host's own where it
// has them, else /dev/null, so that a command of a host started without a
// terminal does not fail for want of them, nor write into a file of ours
// that took one of their numbers. A descriptor closed at exec is not the
// host's stream.
class StandardStreams {
public:
    StandardStreams() {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        for (int fd = 0; ok_ && fd <= 2; ++fd) {
            const int flags = fcntl(fd, F_GETFD);
            if (flags >= 0 && (flags & FD_CLOEXEC) == 0) continue;
            ok_ = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null",
                                                   fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
        }
    }
    ~StandardStreams() { posix_spawn_file_actions_destroy(&actions_); }
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    const posix_spawn_file_actions_t* actions() const { return ok_ ? &actions_ : nullptr; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

// Runs `line` with /bin/sh -c as system() does, and waits for that one
// child: its wait status, or -1 when it could not be started or waited for.
int run_shell(const char* line, const sigset_t& child_mask, const sigset_t& child_defaults) {
    const StandardStreams streams;
    if (!streams.actions()) return -1;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    posix_spawnattr_setsigmask(&attr, &child_mask);
    posix_spawnattr_setsigdefault(&attr, &child_defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char sh[] = "sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(line), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/sh", streams.actions(), &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return -1;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

std::string shell_word(std::string_view word) {
    std::string quoted = "'";
    if (!word.empty() && word.front() == '-') quoted += "./";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

KitCommand& KitCommand::arg(std::string_view word) {
    line_ += ' ';
    line_ += shell_word(word);
    return *this;
}

KitCommand& KitCommand::append_output_to(std::string_view path) {
    line_ += " >> ";
    line_ += shell_word(path);
    return *this;
}

bool KitCommand::run() const { return exit_status() == 0; }

std::optional<int> KitCommand::exit_status() const {
    // The child inherits our stdio buffers' descriptors; flush so that
    // nothing the host had buffered is written twice or out of order.
    std::fflush(nullptr);

    // Hosts often ignore SIGCHLD, so that the kernel reaps their children
    // and no status is left to wait for, or reap every child in a handler.
    // For the length of the command SIGCHLD is blocked, so that no handler
    // of the host's takes our child's status, and has its default action,
    // so that the status is kept for us; SIGINT and SIGQUIT are ignored
    // here, as system() does. Everything is put back as the host had it:
    // the disposition first, while SIGCHLD is still blocked, then the mask.
    const BlockedSignal blocked(SIGCHLD);
    const SignalSetting child(SIGCHLD, SIG_DFL);
    const SignalSetting interrupt(SIGINT, SIG_IGN);
    const SignalSetting quit(SIGQUIT, SIG_IGN);

    // The command gets the host's own mask, and the default action for
    // SIGCHLD and for those of SIGINT and SIGQUIT that the host did not
    // ignore itself. A host under nohup, or one that ignores SIGPIPE or
    // SIGTERM for itself, must not pass that on: a kit command that ignores
    // them outlives a killed front end, or writes on into a closed pipe.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signo : {SIGCHLD, SIGHUP, SIGPIPE, SIGTERM}) sigaddset(&defaults, signo);
    if (!interrupt.was_ignored()) sigaddset(&defaults, SIGINT);
    if (!quit.was_ignored()) sigaddset(&defaults, SIGQUIT);
    const int status = run_shell(line_.c_str(), blocked.saved(), defaults);

    // A child of the host's own that ended meanwhile has left a status that
    // the host, which lets the kernel reap its children, will never collect.
    if (child.reaped_by_kernel())
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    if (status == -1 || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace davo
