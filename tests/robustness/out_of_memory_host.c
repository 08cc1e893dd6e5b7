/* A host in C whose memory runs out during the configuration check: from
 * the first, second, ... allocation of the call on, every allocation fails
 * (the host's malloc, which the library and its C++ runtime use, refuses
 * them). The host had called the library before, as a front end has by the
 * time it checks a suite. Whatever allocation is the first to fail, the
 * check must return the result of the gate it was passing with that gate's
 * message, must not end the host, and must never pass a changed
 * configuration. Each run is in a child process.
 *
 * usage: out_of_memory_host LIBRARY SCRATCH_DIR */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_exit.h"
#include "davororuriv.h"
#include "host_library.h"

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *old, size_t size);
extern void __libc_free(void *p);

/* 0: allocations succeed; n: the n-th allocation from arming on and every
 * one after it fail. */
static long exhausted_from, allocations;
static int exhausted;

static int refused(void) {
    if (exhausted_from == 0 || ++allocations < exhausted_from) return 0;
    exhausted = 1;
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t size) { return refused() ? NULL : __libc_malloc(size); }
void *calloc(size_t count, size_t size) { return refused() ? NULL : __libc_calloc(count, size); }
void *realloc(void *old, size_t size) { return refused() ? NULL : __libc_realloc(old, size); }
void free(void *p) { __libc_free(p); }

/* The message shown, kept without allocating. */
static int warnings, shown_number;
static char shown_text[512];

int warnmes(Widget parent, int number, const char *text) {
    (void)parent;
    ++warnings;
    shown_number = number;
    snprintf(shown_text, sizeof shown_text, "%s", text ? text : "");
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

static int put(const char *path, const char *text, mode_t mode) {
    FILE *f = fopen(path, "w");
    return f && fputs(text, f) >= 0 && fclose(f) == 0 && chmod(path, mode) == 0 ? 0 : -1;
}

static char root[1024];

/* A capture whose reporter reports `cpu`. */
static int capture_cpu(const char *cpu) {
    char path[1100], script[256];
    snprintf(path, sizeof path, "%s/common/bin/sysconf", root);
    snprintf(script, sizeof script,
             "#!/bin/sh\nprintf 'CPU: %s\\n' > \"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n", cpu);
    if (put(path, script, 0755) != 0) return -1;
    char a0[] = "b_sysfileinfo", a2[] = "STATUS";
    char *argv[] = {a0, root, a2, NULL};
    return capture(3, argv);
}

static int make_kit(const char *scratch) {
    snprintf(root, sizeof root, "%s/kit", scratch);
    const char *dirs[] = {"", "/common", "/common/bin", "/tape", "/tape/results",
                          "/tape/results/0001e"};
    char path[1100];
    for (size_t i = 0; i < sizeof dirs / sizeof *dirs; ++i) {
        snprintf(path, sizeof path, "%s%s", root, dirs[i]);
        if (mkdir(path, 0755) != 0) return -1;
    }
    snprintf(path, sizeof path, "%s/common/bin/unc_read", root);
    if (put(path, "#!/bin/sh\ncp \"$1\" \"$2\"\n", 0755) != 0) return -1;
    snprintf(path, sizeof path, "%s/tape/results/0001e/journal", root);
    if (put(path, "0|3.3-lite 13:40:02 19961012|TCC Start\n70||\"TEST_SCENARIO all\"\n", 0644) != 0)
        return -1;
    snprintf(path, sizeof path, "%s/tape", root);
    if (setenv("TET_SUITE_ROOT", root, 1) != 0 || chdir(path) != 0) return -1;
    char a0[] = "b_testfileinfo";
    char *argv[] = {a0, path, NULL};
    if (capture_cpu("i486") != 0) return -1;
    stamp(2, argv);
    return 0;
}

static int do_check(void) {
    char journal[128];
    warnings = 0;
    shown_number = -1;
    shown_text[0] = '\0';
    return check((Widget)0x5eed, root, "tape", journal);
}

/* 0 when the result comes with its gate's message; `changed` tells
 * whether the configuration differs from the suite's. */
static int judge(int rc, int changed) {
    static const struct {
        int result, number;
        const char *text; /* the whole text of a message of number 0 */
    } gates[] = {
        {3, 0, "There are no results for the Tape tests.\nRun the tests to create valid results."},
        {4, 0, "Could not read the results file for the Tape tests.\nRun the tests to create valid results."},
        {5, 9995, NULL},
        {6, 0, "The scenario \"all\" was not run for the Tape tests.\nPlease run the tests with the \"all\" scenario and then Update."},
        {7, 0, "The Tape tests have not been run!"},
        {8, 9995, NULL},
        {9, 9996, NULL},
        {10, 9995, NULL},
    };
    if (rc == 0) return changed || warnings != 0;
    /* A comparison that cannot be made is refused as a changed driver. */
    if (rc == 11)
        return warnings != 1 || (shown_number != 9997 && !(changed && shown_number == 9998));
    for (size_t i = 0; i < sizeof gates / sizeof *gates; ++i) {
        if (gates[i].result != rc) continue;
        if (warnings != 1 || shown_number != gates[i].number) return 1;
        return gates[i].text ? strcmp(shown_text, gates[i].text) != 0 : shown_text[0] == '\0';
    }
    return 1;
}

/* The check with allocations failing from the n-th on, in a child:
 * 1 when an allocation failed, 0 when none did, -1 on a wrong outcome. */
static int run_exhausted(long n, int changed) {
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(60);
        allocations = 0;
        exhausted_from = n;
        const int rc = do_check();
        exhausted_from = 0;
        if (judge(rc, changed) != 0) {
            fprintf(stderr, "allocations from #%ld on fail, %s: result %d, %d messages, last %d \"%s\"\n",
                    n, changed ? "changed" : "unchanged", rc, warnings, shown_number, shown_text);
            exit_child(3);
        }
        exit_child(exhausted);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        if (!WIFEXITED(status))
            fprintf(stderr, "allocations from #%ld on fail: the host ended (status %#x)\n", n, status);
        return -1;
    }
    return WEXITSTATUS(status);
}

/* The message for a suite name of the caller's is made on the stack where
 * it fits there with its NUL (511 characters: a name of 436); a longer one
 * needs the heap, so that with every allocation failing the check gives its
 * result without the message. 0 when both lengths do so. */
static int long_names_out_of_memory(void) {
    static const struct {
        size_t length;
        int shown;
    } cases[] = {{436, 1}, {437, 0}};
    static const char prefix[] = "There are no results for the ";
    static char suite[438];
    int failures = 0;
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        memset(suite, 'z', cases[i].length);
        suite[cases[i].length] = '\0';
        fflush(NULL);
        pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            alarm(60);
            char journal[128];
            warnings = 0;
            shown_text[0] = '\0';
            allocations = 0;
            exhausted_from = 1;
            const int rc = check((Widget)0x5eed, root, suite, journal);
            exhausted_from = 0;
            const int right = rc == 3 && exhausted && warnings == cases[i].shown &&
                              (!cases[i].shown || (shown_number == 0 && strlen(shown_text) == 511 &&
                                                   strncmp(shown_text, prefix, sizeof prefix - 1) == 0));
            if (!right)
                fprintf(stderr, "a %zu-character suite name without memory: result %d, %d messages \"%.40s...\"\n",
                        cases[i].length, rc, warnings, shown_text);
            exit_child(right ? 0 : 3);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    printf("%s suite names of 436 and 437 characters without memory\n", failures ? "FAIL" : "ok  ");
    return failures;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: out_of_memory_host LIBRARY SCRATCH_DIR\n");
        return 2;
    }
    void *lib = load_library(argv[1]);
    capture = (int (*)(int, char **))entry(lib, "b_sysfileinfo");
    stamp = (int (*)(int, char **))entry(lib, "b_testfileinfo");
    check = (int (*)(Widget, const char *, const char *, char *))entry(lib, "sysfilechk");
    if (make_kit(argv[2]) != 0) {
        fprintf(stderr, "kit root\n");
        return 1;
    }

    int failures = 0;
    for (int changed = 0; changed <= 1; ++changed) {
        if (changed && capture_cpu("i586") != 0) return 1;
        if (do_check() != (changed ? 11 : 0)) {
            fprintf(stderr, "the undisturbed check gave another result\n");
            return 1;
        }
        long n = 1;
        for (; n < 5000; ++n) {
            const int outcome = run_exhausted(n, changed);
            if (n == 1 && outcome == 0) {
                fprintf(stderr, "the first allocation did not fail: the hook does nothing\n");
                return 1;
            }
            if (outcome < 0) ++failures;
            if (outcome == 0) break;
        }
        printf("%s %s configuration, allocations failing from each of #1 to #%ld on\n",
               failures ? "FAIL" : "ok  ", changed ? "changed" : "unchanged", n);
    }
    failures += long_names_out_of_memory();
    return failures != 0;
}
