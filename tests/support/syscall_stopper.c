/* Runs a command under ptrace and stops it at its N-th system call overall,
 * which strace's per-call counting (--inject=...:when=N) cannot do.
 *
 * usage: syscall_stopper [-c] [-m] -r REPORT MODE N COMMAND [ARG...]
 *
 * Counted are the entries of every system call of the command's first
 * process (the host); with -c those of the processes it starts as well;
 * with -m only those after the host's first getppid, which a test host
 * makes just before the call under test. At the N-th, MODE does one of:
 *   kill    SIGKILL to the host (the commands it started run on);
 *   term    SIGTERM to the host, after that system call;
 *   group   SIGKILL to the host's process group, its commands included;
 *   enospc, eio: the N-th write, writev, pwrite64, fsync, fdatasync,
 *           ftruncate, rename, renameat, renameat2, linkat or close
 *           (counted among those alone) fails with that error instead of
 *           running.
 * The command is a process group of its own. The stopper waits for every
 * process of it to end and writes "reached SYSCALL_NUMBER" or "completed
 * COUNT" to REPORT; it exits with the host's exit status (128 + the signal
 * for a host that a signal ended), or 77 where tracing is not permitted. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__aarch64__)
#include <elf.h>
#endif

enum mode { kKill, kTerm, kGroup, kFail };
enum { kUnsupported = 77, kMaxPending = 64 };

static const long kFailable[] = {
    SYS_write, SYS_writev, SYS_pwrite64, SYS_fsync, SYS_fdatasync, SYS_ftruncate,
#ifdef SYS_rename
    SYS_rename,
#endif
    SYS_renameat,
#ifdef SYS_renameat2
    SYS_renameat2,
#endif
    /* how an unnamed temporary (O_TMPFILE) takes its name */
    SYS_linkat,
    SYS_close,
};

static int failable(long nr) {
    for (size_t i = 0; i < sizeof kFailable / sizeof *kFailable; ++i)
        if (kFailable[i] == nr) return 1;
    return 0;
}

/* At a system-call entry: makes the call one that does not exist, so the
 * kernel runs nothing; at its exit the result is set. */
static int cancel_call(pid_t pid) {
#if defined(__x86_64__)
    struct user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0) return -1;
    regs.orig_rax = (unsigned long long)-1;
    return (int)ptrace(PTRACE_SETREGS, pid, 0, &regs);
#elif defined(__aarch64__)
    int nr = -1;
    struct iovec io = {&nr, sizeof nr};
    return (int)ptrace(PTRACE_SETREGSET, pid, NT_ARM_SYSTEM_CALL, &io);
#else
    (void)pid;
    return -1;
#endif
}

static int set_result(pid_t pid, long value) {
#if defined(__x86_64__)
    struct user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0) return -1;
    regs.rax = (unsigned long long)value;
    return (int)ptrace(PTRACE_SETREGS, pid, 0, &regs);
#elif defined(__aarch64__)
    struct user_pt_regs regs;
    struct iovec io = {&regs, sizeof regs};
    if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &io) != 0) return -1;
    regs.regs[0] = (unsigned long long)value;
    return (int)ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &io);
#else
    (void)pid, (void)value;
    return -1;
#endif
}

/* The processes whose current system call is to fail at its exit. */
static pid_t pending[kMaxPending];
static int pending_error[kMaxPending];

static int take_pending(pid_t pid) {
    for (int i = 0; i < kMaxPending; ++i)
        if (pending[i] == pid) {
            pending[i] = 0;
            return pending_error[i];
        }
    return 0;
}

static void add_pending(pid_t pid, int error) {
    for (int i = 0; i < kMaxPending; ++i)
        if (pending[i] == 0) {
            pending[i] = pid;
            pending_error[i] = error;
            return;
        }
}

static int usage(void) {
    fprintf(stderr, "usage: syscall_stopper [-c] [-m] -r REPORT kill|term|group|enospc|eio N COMMAND [ARG...]\n");
    return 2;
}

int main(int argc, char **argv) {
    int children = 0, from_mark = 0, opt;
    const char *report = NULL;
    while ((opt = getopt(argc, argv, "+cmr:")) != -1) {
        if (opt == 'c') children = 1;
        else if (opt == 'm') from_mark = 1;
        else if (opt == 'r') report = optarg;
        else return usage();
    }
    if (!report || argc - optind < 3) return usage();
    const char *name = argv[optind];
    const long at = atol(argv[optind + 1]);
    enum mode mode;
    int error = 0;
    if (strcmp(name, "kill") == 0) mode = kKill;
    else if (strcmp(name, "term") == 0) mode = kTerm;
    else if (strcmp(name, "group") == 0) mode = kGroup;
    else if (strcmp(name, "enospc") == 0) mode = kFail, error = ENOSPC;
    else if (strcmp(name, "eio") == 0) mode = kFail, error = EIO;
    else return usage();
    if (at < 1) return usage();
#if !defined(__x86_64__) && !defined(__aarch64__)
    if (mode == kFail) {
        fprintf(stderr, "skipped: no system-call injection on this architecture\n");
        return kUnsupported;
    }
#endif

    const pid_t host = fork();
    if (host < 0) return 1;
    if (host == 0) {
        setpgid(0, 0);
        if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) _exit(kUnsupported);
        raise(SIGSTOP);
        execvp(argv[optind + 2], argv + optind + 2);
        _exit(127);
    }
    int status;
    if (waitpid(host, &status, 0) != host || !WIFSTOPPED(status)) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == kUnsupported)
            fprintf(stderr, "skipped: ptrace is not permitted here\n");
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                         PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SETOPTIONS, host, 0, options) != 0) {
        kill(host, SIGKILL);
        fprintf(stderr, "skipped: ptrace options not permitted here\n");
        return kUnsupported;
    }

    long count = 0, reached_call = -1;
    int counting = !from_mark, acted = 0, host_status = 1, unsupported = 0;
    ptrace(PTRACE_SYSCALL, host, 0, 0);
    for (;;) {
        const pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break; /* ECHILD: every process of the command has ended */
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (pid == host)
                host_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        int deliver = 0;
        const int sig = WSTOPSIG(status);
        if (sig == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info;
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
                /* A kernel before 5.3: entries and exits cannot be told apart. */
                unsupported = 1;
                kill(-host, SIGKILL);
            } else {
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    const long nr = (long)info.entry.nr;
                    if (!counting && pid == host && nr == SYS_getppid) counting = 1;
                    else if (counting && !acted && (pid == host || children) &&
                             (mode != kFail || failable(nr)) && ++count == at) {
                        acted = 1;
                        reached_call = nr;
                        if (mode == kKill) kill(host, SIGKILL);
                        else if (mode == kTerm) kill(host, SIGTERM);
                        else if (mode == kGroup) kill(-host, SIGKILL);
                        else if (cancel_call(pid) == 0) add_pending(pid, error);
                    }
                } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                    const int failure = take_pending(pid);
                    if (failure) set_result(pid, -failure);
                }
            }
        } else if (sig == SIGTRAP && (status >> 16) != 0) {
            /* fork, clone or exec event */
        } else if (sig != SIGSTOP) {
            deliver = sig;
        }
        /* Once the point has passed, only what is still to be injected is
         * stopped at. */
        int waiting = 0;
        for (int i = 0; i < kMaxPending; ++i) waiting |= pending[i] == pid;
        ptrace(acted && !waiting ? PTRACE_CONT : PTRACE_SYSCALL, pid, 0, deliver);
    }

    if (unsupported) {
        fprintf(stderr, "skipped: this kernel does not describe a stopped system call (PTRACE_GET_SYSCALL_INFO)\n");
        return kUnsupported;
    }
    FILE *out = fopen(report, "w");
    if (!out) return 1;
    if (acted) fprintf(out, "reached %ld\n", reached_call);
    else fprintf(out, "completed %ld\n", count);
    if (fclose(out) != 0) return 1;
    return host_status;
}
