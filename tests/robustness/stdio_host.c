/* A host in C that loads the built library and uses its own standard
 * streams as a host may: it runs the whole cycle of one suite (capture,
 * stamping, check, run status, report sealing and unsealing) with standard
 * input closed, so that the library's files may get descriptor 0, and it
 * still holds a line of its own in the stdio buffer when the library runs a
 * kit command, which must come out first. Each case runs in a child process
 * with a deadline.
 *
 * usage: stdio_host LIBRARY SCRATCH_DIR */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_exit.h"
#include "davororuriv.h"
#include "host_library.h"

static int warnings;

int warnmes(Widget parent, int number, const char *text) {
    (void)parent;
    fprintf(stderr, "warnmes %d %s\n", number, text ? text : "(null)");
    ++warnings;
    return 0;
}

int env_set_var(const char *name, const char *value) {
    fprintf(stderr, "env_set_var %s=%s\n", name, value);
    return 0;
}

int make_gennote(gennote *note) {
    (void)note;
    return 0;
}

static int (*set_run_status)(int, char **);
static int (*get_run_status)(const char *, const char *, char *);
static int (*capture)(int, char **);
static int (*stamp)(int, char **);
static int (*check)(Widget, const char *, const char *, char *);
static int (*seal_report)(Widget, const char *);
static int (*unseal_report)(void);

static char root[512], suite_dir[600], report[600], output[600];
static const Widget parent = (Widget)0x5eed;

static void put(const char *path, const char *text, mode_t mode) {
    FILE *f = fopen(path, "w");
    if (!f || fputs(text, f) < 0 || fclose(f) != 0 || chmod(path, mode) != 0) exit(1);
}

/* The whole content of a file, in a static buffer ("" when unreadable). */
static const char *slurp(const char *path) {
    static char text[4096];
    text[0] = '\0';
    FILE *f = fopen(path, "rb");
    if (!f) return text;
    size_t n = fread(text, 1, sizeof text - 1, f);
    text[n] = '\0';
    fclose(f);
    return text;
}

static int failed(const char *what) {
    fprintf(stderr, "failed: %s\n", what);
    return 1;
}

static int do_capture(void) {
    char a0[] = "b_sysfileinfo", a2[] = "STATUS";
    char *argv[] = {a0, root, a2, NULL};
    return capture(3, argv);
}

/* The cycle of the tape suite, then the report, with descriptor 0 free. */
static int cycle_without_stdin(void) {
    close(0);
    if (do_capture() != 0) return failed("capture");
    char a0[] = "b_testfileinfo";
    char *stamp_argv[] = {a0, suite_dir, NULL};
    stamp(2, stamp_argv);
    char suite_snapshot[700];
    snprintf(suite_snapshot, sizeof suite_snapshot, "%s/hbainfo", suite_dir);
    if (access(suite_snapshot, F_OK) != 0) return failed("stamping");
    char journal[128];
    if (check(parent, root, "tape", journal) != 0 || warnings != 0) return failed("check");

    char s0[] = "b_setrunstat", s2[] = "tape", s3[] = "1";
    char *status_argv[] = {s0, root, s2, s3, NULL};
    char status[4] = "";
    if (set_run_status(4, status_argv) != 0 || get_run_status(root, "tape", status) != 0 ||
        strcmp(status, "P") != 0)
        return failed("run status");

    if (seal_report(parent, root) != 0) return failed("report sealing");
    char sealed[700], copy[700], unsealed[700];
    snprintf(sealed, sizeof sealed, "%s.arv", report);
    snprintf(copy, sizeof copy, "%s.tmp", report);
    snprintf(unsealed, sizeof unsealed, "%s.inf", report);
    if (rename(sealed, copy) != 0 || unseal_report() != 0 || strcmp(slurp(unsealed), "REPORT\n") != 0)
        return failed("report unsealing");

    if (fcntl(0, F_GETFD) != -1 || errno != EBADF) return failed("descriptor 0 was left open");
    return 0;
}

/* A line in the host's stdio buffer, then a capture whose reporter writes to
 * the same standard output. */
static int buffered_line_then_command(void) {
    int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) != 1) return 1;
    close(fd);
    static char buffer[BUFSIZ];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    printf("host line\n");
    int rc = do_capture();
    printf("host after\n");
    fflush(stdout);
    return rc;
}

static int run_case(const char *what, int (*body)(void)) {
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        alarm(20);
        exit_child(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        printf("ok   %s\n", what);
        return 0;
    }
    printf("FAIL %s: %s\n", what,
           WIFSIGNALED(status) ? (WTERMSIG(status) == SIGALRM ? "did not return"
                                                             : strsignal(WTERMSIG(status)))
                               : "wrong outcome");
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: stdio_host LIBRARY SCRATCH_DIR\n");
        return 2;
    }
    void *lib = load_library(argv[1]);
    set_run_status = (int (*)(int, char **))entry(lib, "b_setrunstat");
    get_run_status = (int (*)(const char *, const char *, char *))entry(lib, "getrunstat");
    capture = (int (*)(int, char **))entry(lib, "b_sysfileinfo");
    stamp = (int (*)(int, char **))entry(lib, "b_testfileinfo");
    check = (int (*)(Widget, const char *, const char *, char *))entry(lib, "sysfilechk");
    seal_report = (int (*)(Widget, const char *))entry(lib, "setfileinfo");
    unseal_report = (int (*)(void))entry(lib, "newfileinfo");

    /* A kit whose reporter also writes a line to standard output, and whose
     * journal reader copies the journal. */
    snprintf(root, sizeof root, "%s/kit", argv[2]);
    snprintf(suite_dir, sizeof suite_dir, "%s/tape", root);
    snprintf(report, sizeof report, "%s/report", root);
    snprintf(output, sizeof output, "%s/stdout", argv[2]);
    char path[1024];
    const char *dirs[] = {"", "/common", "/common/bin", "/tape", "/tape/results", "/tape/results/0001e"};
    for (size_t i = 0; i < sizeof dirs / sizeof *dirs; ++i) {
        snprintf(path, sizeof path, "%s%s", root, dirs[i]);
        if (mkdir(path, 0755) != 0) return 1;
    }
    snprintf(path, sizeof path, "%s/common/bin/sysconf", root);
    put(path, "#!/bin/sh\necho reporter line\necho 'CPU: i486' > \"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n",
        0755);
    snprintf(path, sizeof path, "%s/common/bin/unc_read", root);
    put(path, "#!/bin/sh\ncp \"$1\" \"$2\"\n", 0755);
    snprintf(path, sizeof path, "%s/tape/results/0001e/journal", root);
    put(path, "20|/ts/tape 1|TEST_SCENARIO all\n", 0644);
    put(report, "REPORT\n", 0644);
    if (setenv("TET_SUITE_ROOT", root, 1) || setenv("AREVFILE", report, 1) || chdir(suite_dir) != 0)
        return 1;

    int failures = run_case("the cycle with standard input closed", cycle_without_stdin);
    failures += run_case("the host's buffered line before the command's", buffered_line_then_command);
    const char *order = slurp(output);
    if (strcmp(order, "host line\nreporter line\nhost after\n") != 0) {
        printf("FAIL the order of the lines on standard output:\n%s", order);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
