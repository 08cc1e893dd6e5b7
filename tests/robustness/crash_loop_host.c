/* A host in C that loads the built library and has every writing entry
 * point stopped at each of its system calls in turn by the project's
 * syscall_stopper: killed (SIGKILL; SIGTERM to a handler that calls exit();
 * SIGKILL to its process group, the kit's commands included), or with the
 * N-th write, fsync, ftruncate, rename or close failing with ENOSPC or EIO.
 * N runs 1, 2, ... until the call completes (in strides where a call makes
 * more system calls than MAX_POINTS). After each point:
 *   - every file the call writes holds its old or its new content, or is
 *     refused by the unsealer (the library's newfileinfo fails on it);
 *   - a call that returned 0 despite an injected failure wrote its files;
 *   - a driver rebuilt and captured afresh is reported by the check of
 *     each stamped suite (it never answers 0);
 *   - the next call of the same kind succeeds within its deadline, and
 *     leaves the kit root with the names a clean call leaves: nothing
 *     piles up.
 * Every failure is printed with its entry point, mode and point; the host
 * exits 1 after any, 77 where ptrace or a mount namespace is not permitted.
 *
 * The loop runs in a mount namespace in which /etc is a tmpfs that shows
 * the real entries through links and holds a conf/pack.d of its own, where
 * the driver object is rebuilt; sysconf and unc_read are stand-ins in the
 * kit's common/bin. A suite or report directory that takes no new name,
 * for the in-place rewrites, is immutable.
 *
 * usage: crash_loop_host LIBRARY SCRATCH_DIR STOPPER [MAX_POINTS]
 *        crash_loop_host LIBRARY SCRATCH_DIR STOPPER MAX_POINTS ENTRY  (that one alone)
 *        crash_loop_host LIBRARY --call ENTRY      (one call, as the host) */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "davororuriv.h"
#include "host_library.h"
#include "private_mounts.h"

enum { kSkipped = 77, kDeadline = 60 };

int warnmes(Widget parent, int number, const char *text) {
    (void)parent, (void)number, (void)text;
    return 0;
}
int env_set_var(const char *name, const char *value) {
    (void)name, (void)value;
    return 0;
}
int make_gennote(gennote *note) {
    (void)note;
    return 0;
}

static int (*capture)(int, char **);
static int (*stamp)(int, char **);
static int (*check)(Widget, const char *, const char *, char *);
static int (*journal_notes)(const char *, gennote *, int);
static int (*set_run_status)(int, char **);
static int (*seal_report)(Widget, const char *);
static int (*unseal_report)(void);

static const Widget parent = (Widget)0x5eed;
static char root[1000], scratch[900], self[4096];

static const char *at(const char *rel) {
    static char paths[4][1300];
    static int next;
    char *p = paths[next++ % 4];
    snprintf(p, sizeof paths[0], "%s/%s", root, rel);
    return p;
}

static int run_shell(const char *format, ...) {
    char command[4000];
    va_list args;
    va_start(args, format);
    vsnprintf(command, sizeof command, format, args);
    va_end(args);
    return system(command) == 0 ? 0 : -1;
}

static int put(const char *path, const char *text, size_t length, mode_t mode) {
    FILE *f = fopen(path, "w");
    if (!f) return -1;
    const int ok = fwrite(text, 1, length, f) == length;
    return fclose(f) == 0 && ok && chmod(path, mode) == 0 ? 0 : -1;
}

static int put_text(const char *path, const char *text) { return put(path, text, strlen(text), 0644); }
static int copy_file(const char *from, const char *to);

/* --- the entry points, as the host calls them ----------------------------- */

enum kind { kSealed, kPlain, kRemovedOnly };
struct touched {
    const char *path; /* below the kit root */
    enum kind kind;
};

struct entry {
    const char *name;
    const char *frozen;    /* a directory that takes no new name, or NULL */
    int big;               /* a configuration report over 64 KiB */
    int zero_means_written; /* a result of 0 says the files were written */
    int result;             /* of a call that runs to its end, from the kit's state */
    struct touched files[3];
};

static const struct entry kEntries[] = {
    {"capture", NULL, 0, 1, 0, {{"common/hbainfo", kSealed}}},
    {"stamping", NULL, 0, 0, 0, {{"precert/hbainfo", kSealed}}},
    {"stamping-in-place", "precert", 0, 0, 0, {{"precert/hbainfo", kSealed}}},
    {"stamping-in-place-over-64k", "precert", 1, 0, 0, {{"precert/hbainfo", kSealed}}},
    {"run-status", NULL, 0, 1, 0, {{"precert/precert_stat", kSealed}}},
    {"report-sealing", NULL, 0, 1, 0,
     {{"report/report.arv", kSealed}, {"precert/hbainfo", kRemovedOnly}, {"cdrom/hbainfo", kRemovedOnly}}},
    {"report-sealing-in-place", "report", 0, 1, 0,
     {{"report/report.arv", kSealed}, {"precert/hbainfo", kRemovedOnly}, {"cdrom/hbainfo", kRemovedOnly}}},
    {"newfileinfo", NULL, 0, 1, 0, {{"report/report.inf", kPlain}}},
    /* A plain file cannot be marked torn: it is not rewritten in place. */
    {"newfileinfo-in-place", "report", 0, 1, 1, {{"report/report.inf", kPlain}}},
    {"notes", NULL, 0, 0, 0, {{NULL, kPlain}}},
    /* It writes nothing that stays, but its private copies must not. */
    {"check", NULL, 0, 0, 11, {{NULL, kPlain}}},
};
enum { kEntryCount = sizeof kEntries / sizeof *kEntries };

static int call_entry(const char *name) {
    char a_root[1000], a_dir[1300];
    snprintf(a_root, sizeof a_root, "%s", root);
    if (strcmp(name, "capture") == 0) {
        char a0[] = "b_sysfileinfo", a2[] = "STATUS";
        char *argv[] = {a0, a_root, a2, NULL};
        return capture(3, argv);
    }
    if (strncmp(name, "stamping", 8) == 0) {
        char a0[] = "b_testfileinfo";
        snprintf(a_dir, sizeof a_dir, "%s/precert", root);
        char *argv[] = {a0, a_dir, NULL};
        return chdir(a_dir) == 0 ? stamp(2, argv) : -1;
    }
    if (strcmp(name, "run-status") == 0) {
        char a0[] = "b_setrunstat", a2[] = "precert", a3[] = "0";
        char *argv[] = {a0, a_root, a2, a3, NULL};
        return set_run_status(4, argv);
    }
    if (strncmp(name, "report-sealing", 14) == 0) return seal_report(parent, root);
    if (strncmp(name, "newfileinfo", 11) == 0) return unseal_report();
    if (strcmp(name, "notes") == 0) {
        gennote note;
        memset(&note, 0, sizeof note);
        return journal_notes(root, &note, 7);
    }
    if (strcmp(name, "check") == 0) {
        char journal[128];
        return check(parent, root, "precert", journal);
    }
    return -1;
}

static void exit_on_term(int signo) {
    (void)signo;
    exit(99);
}

/* The child's side: one call, its result as exit status. The getppid just
 * before it is the stopper's mark, where its count begins. */
static int host_call(const char *name) {
    signal(SIGTERM, exit_on_term);
    (void)getppid();
    return call_entry(name);
}

/* --- the kit -------------------------------------------------------------- */

static const char kSysconf[] =
    "#!/bin/sh\n"
    "r=\"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n"
    "printf 'CPU: i486\\nHBA 0: adsc\\n' > \"$r\"\n"
    "[ -e \"$TET_SUITE_ROOT/extra\" ] && cat \"$TET_SUITE_ROOT/extra\" >> \"$r\"\n"
    "exit 0\n";
static const char kUncRead[] = "#!/bin/sh\ncat \"$1\" > \"$2\"\n";
static const char kJournal[] =
    "0|3.3-lite 13:40:02 19961012|TCC Start\n"
    "70||\"TEST_SCENARIO all: every test\"\n"
    "10|1 /ts/TAPE_PASS_THRU_04/tape_pass_thru_04 13:40:04|TC Start\n"
    "220|1 1 2 13:40:05|UNSUPPORTED\n";

/* Builds 1 to 3 make the kit; every point starts from build 3, and the
 * rebuilds after a point are builds 100 on. */
static int builds;
enum { kTemplateBuild = 3, kFirstRebuild = 100 };

static int build_driver(int build) {
    char text[64];
    snprintf(text, sizeof text, "adsc object, build %d\n", build);
    return put_text("/etc/conf/pack.d/adsc/Driver.o", text);
}

static int rebuild_driver(void) {
    ++builds;
    return build_driver(builds < kFirstRebuild ? (builds = kFirstRebuild) : builds);
}

static int report_text(int version) {
    char text[2048];
    int n = 0;
    for (int line = 0; line < 20; ++line)
        n += snprintf(text + n, sizeof text - (size_t)n, "Report %d, line %02d: the machine as tested\n", version,
                      line);
    return put_text(at("report/report"), text);
}


static int in_dir(const char *dir, int (*body)(const char *), const char *arg) {
    if (chdir(dir) != 0) return -1;
    const int rc = body(arg);
    return chdir(scratch) == 0 ? rc : -1;
}

static int stamp_here(const char *dir) {
    char a0[] = "b_testfileinfo", a1[1300];
    snprintf(a1, sizeof a1, "%s", dir);
    char *argv[] = {a0, a1, NULL};
    return stamp(2, argv);
}

/* The kit root as every point starts from it: two stamped suites (precert,
 * which a changed report alone does not fail, and cdrom, which it does), a
 * run status, a sealed report and its unsealed copy, a common snapshot
 * newer than the stampings, and a driver rebuilt since. */
static int make_kit(const struct entry *e) {
    const char *dirs[] = {"", "common", "common/bin", "tmp", "report", "precert", "precert/results",
                          "precert/results/0001e", "cdrom", "cdrom/results", "cdrom/results/0001e",
                          "tape", "tape/results", "tape/results/0001e"};
    for (size_t i = 0; i < sizeof dirs / sizeof *dirs; ++i)
        if (mkdir(at(dirs[i]), 0755) != 0) return -1;
    if (put(at("common/bin/sysconf"), kSysconf, strlen(kSysconf), 0755) != 0 ||
        put(at("common/bin/unc_read"), kUncRead, strlen(kUncRead), 0755) != 0 ||
        put_text(at("precert/results/0001e/journal"), kJournal) != 0 ||
        put_text(at("cdrom/results/0001e/journal"), kJournal) != 0 ||
        put_text(at("tape/results/0001e/journal"), kJournal) != 0)
        return -1;
    if (e->big) {
        static char extra[80 * 1024];
        size_t n = 0;
        for (int line = 0; n + 40 < sizeof extra - 100; ++line)
            n += (size_t)snprintf(extra + n, sizeof extra - n, "Bus %05d: EISA slot, no card\n", line);
        if (put(at("extra"), extra, n, 0644) != 0) return -1;
    }
    if (build_driver(1) != 0) return -1;
    /* newfileinfo's input is a newer report than its output holds. */
    if (report_text(1) != 0 || seal_report(parent, root) != 0 ||
        copy_file(at("report/report.arv"), at("report/report.tmp")) != 0 || unseal_report() != 0 ||
        report_text(2) != 0 || seal_report(parent, root) != 0 ||
        copy_file(at("report/report.arv"), at("report/report.tmp")) != 0 || report_text(3) != 0)
        return -1;
    char a0[] = "b_sysfileinfo", a2[] = "STATUS", a_root[1100];
    snprintf(a_root, sizeof a_root, "%s", root);
    char *argv[] = {a0, a_root, a2, NULL};
    if (capture(3, argv) != 0 || in_dir(at("precert"), stamp_here, at("precert")) != 0 ||
        in_dir(at("cdrom"), stamp_here, at("cdrom")) != 0)
        return -1;
    char s0[] = "b_setrunstat", s2[] = "precert", s3[] = "1";
    char *status_argv[] = {s0, a_root, s2, s3, NULL};
    if (set_run_status(4, status_argv) != 0) return -1;
    if (build_driver(2) != 0 || capture(3, argv) != 0 || build_driver(kTemplateBuild) != 0) return -1;
    return 0;
}

/* A directory that takes no new name while its files may be rewritten:
 * immutable (chattr +i). Where that is not permitted (no
 * CAP_LINUX_IMMUTABLE, as in a user namespace) the in-place cases are
 * skipped: a read-only mount or mode refuses the rewrite itself here. */
static int immutable(const char *dir, int on) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -1;
    int flags = 0, rc = ioctl(fd, FS_IOC_GETFLAGS, &flags);
    if (rc == 0) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        rc = ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
    return rc;
}

static int takes_new_names(const char *dir) {
    char probe[1400];
    snprintf(probe, sizeof probe, "%s/.probe", dir);
    const int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 0;
    close(fd);
    unlink(probe);
    return 1;
}

static char template_root[1100];

static void thaw(void) {
    for (size_t i = 0; i < kEntryCount; ++i)
        if (kEntries[i].frozen) immutable(at(kEntries[i].frozen), 0);
}

static int remove_root(void) {
    thaw();
    return run_shell("rm -rf '%s'", root);
}

/* The kit root back as the template holds it. */
static int reset(const struct entry *e) {
    thaw();
    if (run_shell("rm -rf '%s' && cp -a '%s' '%s'", root, template_root, root) != 0 ||
        build_driver(kTemplateBuild) != 0)
        return -1;
    return e->frozen ? immutable(at(e->frozen), 1) : 0;
}

/* --- what a file holds ---------------------------------------------------- */

struct content {
    enum { kAbsent, kRefused, kPresent } state;
    char *bytes;
    size_t length;
};

static void release(struct content *c) {
    free(c->bytes);
    c->bytes = NULL;
    c->length = 0;
}

static int read_whole(const char *path, struct content *c) {
    c->bytes = NULL;
    c->length = 0;
    FILE *f = fopen(path, "rb");
    if (!f) {
        c->state = kAbsent;
        return errno == ENOENT ? 0 : -1;
    }
    size_t room = 0;
    for (;;) {
        if (c->length == room) {
            room = room ? room * 2 : 4096;
            c->bytes = realloc(c->bytes, room);
        }
        const size_t n = fread(c->bytes + c->length, 1, room - c->length, f);
        if (n == 0) break;
        c->length += n;
    }
    fclose(f);
    c->state = kPresent;
    return 0;
}

static int copy_file(const char *from, const char *to) {
    struct content c;
    if (read_whole(from, &c) != 0 || c.state != kPresent) return -1;
    const int rc = put(to, c.bytes ? c.bytes : "", c.length, 0600);
    release(&c);
    return rc;
}

/* A sealed file's plain content, by the library's own unsealer
 * (newfileinfo on a copy), or that the unsealer refuses it. */
static int unsealed(const char *path, struct content *c) {
    if (access(path, F_OK) != 0) {
        c->state = kAbsent;
        c->bytes = NULL;
        c->length = 0;
        return 0;
    }
    char base[1100], sealed[1200], plain[1200];
    snprintf(base, sizeof base, "%s/unseal/report", scratch);
    snprintf(sealed, sizeof sealed, "%s.tmp", base);
    snprintf(plain, sizeof plain, "%s.inf", base);
    unlink(plain);
    const char *kit = getenv("AREVFILE");
    char saved[1300];
    snprintf(saved, sizeof saved, "%s", kit ? kit : "");
    if (copy_file(path, sealed) != 0 || setenv("AREVFILE", base, 1) != 0) return -1;
    const int rc = unseal_report();
    setenv("AREVFILE", saved, 1);
    if (rc != 0) {
        c->state = kRefused;
        c->bytes = NULL;
        c->length = 0;
        return 0;
    }
    return read_whole(plain, c);
}

static int content_of(const struct touched *t, struct content *c) {
    return t->kind == kSealed ? unsealed(at(t->path), c) : read_whole(at(t->path), c);
}

static int same(const struct content *a, const struct content *b) {
    return a->state == b->state && a->length == b->length &&
           (a->length == 0 || memcmp(a->bytes, b->bytes, a->length) == 0);
}

/* The names below the kit root, one per line. */
static char *listing(void) {
    char command[1400];
    snprintf(command, sizeof command, "cd '%s' && find . | LC_ALL=C sort", root);
    FILE *p = popen(command, "r");
    if (!p) return NULL;
    struct content c = {kPresent, NULL, 0};
    size_t room = 0;
    for (;;) {
        if (c.length + 1 >= room) {
            room = room ? room * 2 : 4096;
            c.bytes = realloc(c.bytes, room);
        }
        const size_t n = fread(c.bytes + c.length, 1, room - c.length - 1, p);
        if (n == 0) break;
        c.length += n;
    }
    pclose(p);
    c.bytes[c.length] = '\0';
    return c.bytes;
}

/* --- running a call ------------------------------------------------------- */

static char library[4096], stopper[4096];

static void deadline_passed(int signo) { (void)signo; }

/* Runs argv with a deadline: its exit status (128 + a signal), or -1 when
 * it was still running at the deadline and was killed. */
static int run_with_deadline(char *const argv[]) {
    fflush(NULL);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        /* The sanitizers' leak check traces the process itself, which a
         * process already traced cannot be. */
        if (strcmp(argv[0], stopper) == 0) {
            const char *asan = getenv("ASAN_OPTIONS");
            char options[2000];
            snprintf(options, sizeof options, "%s%sdetect_leaks=0", asan ? asan : "", asan ? ":" : "");
            setenv("ASAN_OPTIONS", options, 1);
        }
        execv(argv[0], argv);
        _exit(127);
    }
    /* The wait ends when the child does, or when the alarm interrupts it. */
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = deadline_passed;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, NULL);
    alarm(kDeadline);
    int status = 0;
    const pid_t done = waitpid(pid, &status, 0);
    alarm(0);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

static int plain_call(const char *name) {
    char a0[] = "--call", a2[64];
    snprintf(a2, sizeof a2, "%s", name);
    char *argv[] = {self, library, a0, a2, NULL};
    return run_with_deadline(argv);
}

static const char *const kModes[] = {"kill", "term", "group", "enospc", "eio"};
enum { kModeCount = sizeof kModes / sizeof *kModes };

/* One point: the call stopped at system call `n`. `reached` says whether
 * the call got that far; the result is the call's exit status. */
static int stopped_call(const char *name, const char *mode, long n, int *reached, long *count) {
    char report[1100], number[32], a_mode[16], a_name[64], a_call[] = "--call", r[] = "-r", m[] = "-m",
                                                                    c[] = "-c";
    snprintf(report, sizeof report, "%s/stopper.out", scratch);
    snprintf(number, sizeof number, "%ld", n);
    snprintf(a_mode, sizeof a_mode, "%s", mode);
    snprintf(a_name, sizeof a_name, "%s", name);
    /* The whole group is stopped at the system calls of the kit's commands
     * too. */
    char *const with_children[] = {stopper, m, c, r, report, a_mode, number, self, library, a_call, a_name, NULL};
    char *const host_only[] = {stopper, m, r, report, a_mode, number, self, library, a_call, a_name, NULL};
    unlink(report);
    const int rc = run_with_deadline(strcmp(mode, "group") == 0 ? with_children : host_only);
    struct content out;
    if (rc == kSkipped || read_whole(report, &out) != 0 || out.state != kPresent) {
        *reached = -1;
        return rc;
    }
    char word[16] = "";
    *count = 0;
    sscanf(out.bytes ? out.bytes : "", "%15s %ld", word, count);
    *reached = strcmp(word, "reached") == 0;
    release(&out);
    return rc;
}

/* --- the loop ------------------------------------------------------------- */

/* The failures of one entry point and mode: each assertion once, with the
 * points at which it failed. */
static int failures;
enum { kRows = 24 };
static struct row {
    char what[400];
    char points[600];
    long first, last;
    int count;
} rows[kRows];
static int row_count;

static void end_range(struct row *r) {
    const size_t used = strlen(r->points);
    if (used + 40 >= sizeof r->points) return;
    const char *comma = used ? ", " : "";
    if (r->first == r->last)
        snprintf(r->points + used, sizeof r->points - used, "%s%ld", comma, r->first);
    else
        snprintf(r->points + used, sizeof r->points - used, "%s%ld-%ld", comma, r->first, r->last);
}

/* A leftover's name without the random part that differs at each point. */
static void without_random_suffix(char *name) {
    char *dot = strrchr(name, '.');
    if (dot && strlen(dot + 1) >= 6 && !strchr(dot, '/')) strcpy(dot + 1, "*");
}

static void fail(const char *what, const char *detail, long n) {
    ++failures;
    char key[400];
    snprintf(key, sizeof key, "%s%s", what, detail);
    without_random_suffix(key);
    struct row *r = NULL;
    for (int i = 0; i < row_count && !r; ++i)
        if (strcmp(rows[i].what, key) == 0) r = &rows[i];
    if (!r) {
        if (row_count == kRows) return;
        r = &rows[row_count++];
        snprintf(r->what, sizeof r->what, "%s", key);
        r->points[0] = '\0';
        r->first = r->last = n;
        r->count = 1;
        return;
    }
    ++r->count;
    if (n == r->last + 1) {
        r->last = n;
        return;
    }
    end_range(r);
    r->first = r->last = n;
}

static void show_failures(const char *entry, const char *mode) {
    for (int i = 0; i < row_count; ++i) {
        end_range(&rows[i]);
        printf("FAIL %s, %s: %s, at system call %s (%d points)\n", entry, mode, rows[i].what, rows[i].points,
               rows[i].count);
    }
    row_count = 0;
}

struct expected {
    struct content old[3], fresh[3];
    char *names; /* the kit root's names after a clean call, its check and the next call */
};

static int suites_see_rebuilt_driver(long n) {
    if (rebuild_driver() != 0) return -1;
    char a0[] = "b_sysfileinfo", a2[] = "STATUS", a_root[1100];
    snprintf(a_root, sizeof a_root, "%s", root);
    char *argv[] = {a0, a_root, a2, NULL};
    if (capture(3, argv) != 0) {
        fail("the fresh capture after a driver rebuild failed", "", n);
        return 0;
    }
    static const char *const suites[] = {"precert", "cdrom"};
    for (size_t i = 0; i < 2; ++i) {
        char journal[128];
        if (check(parent, root, suites[i], journal) == 0)
            fail("the check answers 0 after a driver rebuild for ", suites[i], n);
    }
    return 0;
}

static int examine_files(const struct entry *e, long n, const struct expected *x,
                         int returned_zero) {
    for (size_t i = 0; i < 3 && e->files[i].path; ++i) {
        struct content now;
        if (content_of(&e->files[i], &now) != 0) return -1;
        const int old = same(&now, &x->old[i]), fresh = same(&now, &x->fresh[i]);
        const int refused = e->files[i].kind == kSealed && now.state == kRefused;
        if (!old && !fresh && !refused) fail("neither old nor new: ", e->files[i].path, n);
        if (returned_zero && e->zero_means_written && !fresh)
            fail("the call returned 0 and did not write ", e->files[i].path, n);
        release(&now);
    }
    return 0;
}

/* Whether the listing `list` holds the line `line` (of `length` bytes). */
static int has_line(const char *list, const char *line, size_t length) {
    for (const char *p = list; *p; p += strcspn(p, "\n") + (p[strcspn(p, "\n")] != '\0'))
        if (strcspn(p, "\n") == length && memcmp(p, line, length) == 0) return 1;
    return 0;
}

/* The first line of `list` that `other` lacks, or NULL. */
static const char *first_line_not_in(const char *list, const char *other, size_t *length) {
    for (const char *p = list; *p; p += *length + (p[*length] != '\0')) {
        *length = strcspn(p, "\n");
        if (!has_line(other, p, *length)) return p;
    }
    return NULL;
}

/* The next call, and the names it leaves. 1 where the only names beyond a
 * clean call's are what the stopped call left, which a later call may
 * remove only once they have settled (leftovers_settle decides). */
static int next_call_and_names(const struct entry *e, long n, const struct expected *x) {
    char *before = listing();
    const int rc = plain_call(e->name);
    if (rc != e->result) {
        char detail[64];
        snprintf(detail, sizeof detail, "%d%s", rc, rc < 0 ? " (no end within the deadline)" : "");
        fail("the next call failed: ", detail, n);
    }
    char *names = listing();
    if (!names || !before) return -1;
    int settling = 0;
    size_t length = 0;
    const char *missing = first_line_not_in(x->names, names, &length);
    char detail[300];
    if (missing) {
        snprintf(detail, sizeof detail, "%.*s", (int)length, missing);
        fail("a name that a clean call leaves is missing: ", detail, n);
    }
    const char *extra = first_line_not_in(names, x->names, &length);
    if (extra) {
        /* What the next call made itself fails at once. */
        char *only_new = NULL;
        size_t new_length = 0;
        for (const char *p = names; *p && !only_new; p += new_length + (p[new_length] != '\0')) {
            new_length = strcspn(p, "\n");
            if (!has_line(x->names, p, new_length) && !has_line(before, p, new_length)) only_new = (char *)p;
        }
        if (only_new) {
            snprintf(detail, sizeof detail, "%.*s", (int)new_length, only_new);
            fail("the next call leaves a name that a clean call does not: ", detail, n);
        } else {
            settling = 1;
        }
    }
    free(before);
    free(names);
    return settling;
}

/* The leftovers of the stopped calls at `points`, made one after another
 * on one kit root, must go with later calls of the kind: each second one
 * more call, until the names are a clean call's, for a minute at most. */
static int leftovers_settle(const struct entry *e, const char *mode, const long *points, int count,
                            const struct expected *x) {
    if (count == 0) return 0;
    if (reset(e) != 0) return -1;
    for (int i = 0; i < count; ++i) {
        int reached;
        long total;
        stopped_call(e->name, mode, points[i], &reached, &total);
    }
    for (int second = 0; second < kDeadline; ++second) {
        plain_call(e->name);
        char *names = listing();
        if (!names) return -1;
        const int clean = strcmp(names, x->names) == 0;
        free(names);
        if (clean) return 0;
        sleep(1);
    }
    for (int i = 0; i < count; ++i)
        fail("what the stopped call left stays after a minute of later calls", "", points[i]);
    return 0;
}

static int expectations(const struct entry *e, struct expected *x) {
    if (reset(e) != 0) return -1;
    for (size_t i = 0; i < 3 && e->files[i].path; ++i)
        if (content_of(&e->files[i], &x->old[i]) != 0) return -1;
    if (plain_call(e->name) != e->result) return -1;
    for (size_t i = 0; i < 3 && e->files[i].path; ++i)
        if (content_of(&e->files[i], &x->fresh[i]) != 0 ||
            (e->files[i].kind == kSealed && x->fresh[i].state == kRefused))
            return -1;
    if (suites_see_rebuilt_driver(0) != 0 || plain_call(e->name) != e->result) return -1;
    x->names = listing();
    return x->names ? 0 : -1;
}

/* Enough for every point of a call of the host alone; the whole group
 * with its commands makes several times as many. */
static long max_points = 130;

static int loop(const struct entry *e, const char *mode) {
    struct expected x;
    memset(&x, 0, sizeof x);
    if (expectations(e, &x) != 0) {
        printf("FAIL %s: the clean call did not do its work\n", e->name);
        ++failures;
        return 0;
    }
    /* How many system calls the whole call makes decides the stride. */
    int reached = 0;
    long total = 0;
    if (reset(e) != 0) return -1;
    int rc = stopped_call(e->name, mode, 1L << 40, &reached, &total);
    if (reached < 0) return rc == kSkipped ? kSkipped : -1;
    const long stride = total <= max_points ? 1 : (total + max_points - 1) / max_points;
    long points = 0;
    static long settling[4096];
    int settling_count = 0;
    /* The last system call is always a point; past it, the call may make a
     * few more than it did when counted. */
    for (long n = 1; n <= 2 * total + 100; n = n >= total ? n + 1 : n + stride > total ? total : n + stride) {
        if (reset(e) != 0) return -1;
        long count = 0;
        rc = stopped_call(e->name, mode, n, &reached, &count);
        if (reached < 0) {
            fail("the stopper gave no report", "", n);
            break;
        }
        ++points;
        const int signalled = strcmp(mode, "enospc") != 0 && strcmp(mode, "eio") != 0;
        if (examine_files(e, n, &x, !signalled && rc == 0) != 0 || suites_see_rebuilt_driver(n) != 0)
            return -1;
        const int left = next_call_and_names(e, n, &x);
        if (left < 0) return -1;
        if (left && settling_count < (int)(sizeof settling / sizeof *settling)) settling[settling_count++] = n;
        if (!reached) break;
    }
    if (leftovers_settle(e, mode, settling, settling_count, &x) != 0) return -1;
    show_failures(e->name, mode);
    printf("%s, %s: %ld points of %ld system calls\n", e->name, mode, points, total);
    fflush(stdout);
    for (size_t i = 0; i < 3; ++i) release(&x.old[i]), release(&x.fresh[i]);
    free(x.names);
    return 0;
}

/* --- the namespace -------------------------------------------------------- */

/* /etc as a tmpfs of links to the real entries, which stay reachable
 * through a bind mount below the scratch directory, with a conf/pack.d of
 * its own. */
static const char *overlay_etc(void) {
    char stage[1100], real[1200];
    snprintf(stage, sizeof stage, "%s/etc-stage", scratch);
    snprintf(real, sizeof real, "%s/real", stage);
    if (mkdir(stage, 0755) != 0 || mount("tmpfs", stage, "tmpfs", 0, "mode=0755") != 0) return "tmpfs on the stage";
    if (mkdir(real, 0755) != 0 || mount("/etc", real, NULL, MS_BIND | MS_REC, NULL) != 0) return "bind mount of /etc";
    if (mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0) return "tmpfs over /etc";
    char command[3000];
    snprintf(command, sizeof command, "for e in '%s'/* '%s'/.[!.]*; do [ -e \"$e\" ] && ln -s \"$e\" /etc/; done; "
             "mkdir -p /etc/conf/pack.d/adsc", real, real);
    return system(command) == 0 ? NULL : "links in /etc";
}

static void load_entry_points(const char *path) {
    void *lib = load_library(path);
    capture = (int (*)(int, char **))entry(lib, "b_sysfileinfo");
    stamp = (int (*)(int, char **))entry(lib, "b_testfileinfo");
    check = (int (*)(Widget, const char *, const char *, char *))entry(lib, "sysfilechk");
    set_run_status = (int (*)(int, char **))entry(lib, "b_setrunstat");
    seal_report = (int (*)(Widget, const char *))entry(lib, "setfileinfo");
    unseal_report = (int (*)(void))entry(lib, "newfileinfo");
    journal_notes = (int (*)(const char *, gennote *, int))entry(lib, "get_journ_stat");
}

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[2], "--call") == 0) {
        load_entry_points(argv[1]);
        const char *kit = getenv("TET_SUITE_ROOT");
        snprintf(root, sizeof root, "%s", kit ? kit : "");
        return host_call(argv[3]);
    }
    if (argc < 4 || argc > 6) {
        fprintf(stderr, "usage: crash_loop_host LIBRARY SCRATCH_DIR STOPPER [MAX_POINTS [ENTRY]]\n");
        return 2;
    }
    if (!realpath(argv[1], library) || !realpath(argv[3], stopper) ||
        readlink("/proc/self/exe", self, sizeof self - 1) < 0)
        return 2;
    char path[4096];
    if (!realpath(argv[2], path) || strlen(path) >= sizeof scratch) {
        fprintf(stderr, "crash_loop_host: the scratch directory's path is too long\n");
        return 2;
    }
    snprintf(scratch, sizeof scratch, "%s", path);
    if (argc >= 5) max_points = atol(argv[4]);
    const char *only = argc == 6 ? argv[5] : NULL;
    int known = only == NULL;
    for (size_t i = 0; i < kEntryCount && !known; ++i) known = strcmp(only, kEntries[i].name) == 0;
    if (!known) {
        fprintf(stderr, "crash_loop_host: no entry point named %s\n", only);
        return 2;
    }
    load_entry_points(library);

    if (!private_mounts()) {
        printf("skipped: the machine permits no mount namespace\n");
        return kSkipped;
    }
    const char *refused = overlay_etc();
    if (refused) {
        printf("skipped: mount namespace setup not permitted: %s\n", refused);
        return kSkipped;
    }
    snprintf(root, sizeof root, "%s/kit", scratch);
    snprintf(template_root, sizeof template_root, "%s/template", scratch);
    char search[3000], unseal_dir[1100], report[1300];
    const char *old = getenv("PATH");
    snprintf(search, sizeof search, "%s/common/bin:%s", root, old ? old : "/usr/bin:/bin");
    snprintf(unseal_dir, sizeof unseal_dir, "%s/unseal", scratch);
    snprintf(report, sizeof report, "%s/report/report", root);
    if (mkdir(unseal_dir, 0700) != 0 || setenv("TET_SUITE_ROOT", root, 1) != 0 ||
        setenv("PATH", search, 1) != 0 || setenv("TMPDIR", at("tmp"), 1) != 0 ||
        setenv("AREVFILE", report, 1) != 0 || chdir(scratch) != 0)
        return 2;
    for (size_t i = 0; i < kEntryCount; ++i) {
        const struct entry *e = &kEntries[i];
        if (only && strcmp(only, e->name) != 0) continue;
        if (remove_root() != 0 || make_kit(e) != 0) {
            printf("FAIL %s: the kit could not be set up\n", e->name);
            return 1;
        }
        if (e->frozen && (immutable(at(e->frozen), 1) != 0 || takes_new_names(at(e->frozen)))) {
            immutable(at(e->frozen), 0);
            printf("skipped: %s: chattr +i is not permitted here\n", e->name);
            continue;
        }
        if (e->frozen) immutable(at(e->frozen), 0);
        if (run_shell("rm -rf '%s' && cp -a '%s' '%s'", template_root, root, template_root) != 0)
            return 2;
        for (size_t m = 0; m < kModeCount; ++m) {
            const int rc = loop(e, kModes[m]);
            if (rc == kSkipped) {
                printf("skipped: ptrace is not permitted here\n");
                return kSkipped;
            }
            if (rc != 0) {
                printf("FAIL %s, %s: the loop could not go on (%s)\n", e->name, kModes[m], strerror(errno));
                ++failures;
            }
        }
    }
    remove_root();
    printf("%d failures\n", failures);
    return failures != 0;
}
