/* A host in C that loads the built library and tries to make the
 * configuration check pass a changed driver: stampings that fail at each
 * step, or whose host is killed while the copy runs; a capture whose cksum
 * cannot run; a lock waited for under a storm of signals; a TMPDIR that
 * takes no data; a host without standard descriptors; a host whose own
 * child ends during a kit command; a changed report beside a changed
 * driver, another suite's snapshot, and files torn in place. After each, a
 * driver object is rebuilt and captured, and the check must report it. Each case runs in a child
 * process with a deadline, on a kit root of its own.
 *
 * The kit's commands are stand-ins below common/bin, which is on PATH
 * after the root's bin/ (where a case puts its own cp): the reporter names
 * one driver, and cksum reads the driver objects from the root's drivers/
 * instead of /etc/conf/pack.d. Each stand-in needs its standard input,
 * output and error open.
 *
 * usage: fail_closed_host LIBRARY SCRATCH_DIR */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "child_exit.h"
#include "davororuriv.h"
#include "host_library.h"
#include "private_mounts.h"

static int warnings, last_number;
static char status_value[8];
static int notes;

int warnmes(Widget parent, int number, const char *text) {
    (void)parent, (void)text;
    ++warnings;
    last_number = number;
    return 0;
}

int env_set_var(const char *name, const char *value) {
    (void)name;
    snprintf(status_value, sizeof status_value, "%s", value);
    return 0;
}

int make_gennote(gennote *note) {
    (void)note;
    ++notes;
    return 0;
}

static int (*capture)(int, char **);
static int (*stamp)(int, char **);
static int (*check)(Widget, const char *, const char *, char *);
static int (*journal_notes)(const char *, gennote *, int);
static int (*set_run_status)(int, char **);
static int (*get_run_status)(const char *, const char *, char *);
static int (*seal_report)(Widget, const char *);
static int (*unseal_report)(void);

static const Widget parent = (Widget)0x5eed;
static char scratch[1000];

/* Every failure names itself; the case's child exits 1 after the first. */
#define EXPECT(cond, what)                                              \
    do {                                                                \
        if (!(cond)) {                                                  \
            fprintf(stderr, "failed: %s (line %d)\n", what, __LINE__); \
            return 1;                                                   \
        }                                                               \
    } while (0)

static int put(const char *path, const char *text, mode_t mode) {
    FILE *f = fopen(path, "w");
    return f && fputs(text, f) >= 0 && fclose(f) == 0 && chmod(path, mode) == 0 ? 0 : -1;
}

static int copy_file(const char *from, const char *to) {
    char command[3000];
    snprintf(command, sizeof command, "/bin/cp '%s' '%s'", from, to);
    return system(command) == 0 ? 0 : -1;
}

static char root[1100];

static const char *at(const char *rel) {
    static char paths[4][1300];
    static int next;
    char *p = paths[next++ % 4];
    snprintf(p, sizeof paths[0], "%s/%s", root, rel);
    return p;
}

static const char kNeedsStdio[] = "exec 3<&0 4>&1 5>&2\n";

/* A kit root below the scratch directory named after the case, with
 * TET_SUITE_ROOT, PATH and TMPDIR set for it. */
static int make_kit(const char *name) {
    snprintf(root, sizeof root, "%s/%s", scratch, name);
    const char *dirs[] = {"", "common", "common/bin", "bin", "drivers", "drivers/adsc", "tmp",
                          "fdd", "fdd/results", "fdd/results/0001e",
                          "cdrom", "cdrom/results", "cdrom/results/0001e",
                          "tape", "tape/results", "tape/results/0001e"};
    for (size_t i = 0; i < sizeof dirs / sizeof *dirs; ++i)
        if (mkdir(at(dirs[i]), 0755) != 0) return -1;
    char sysconf[1024], unc_read[256], cksum[1024];
    snprintf(sysconf, sizeof sysconf,
             "#!/bin/sh\n%s"
             "r=\"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n"
             "printf 'CPU: i486\\nHBA 0: adsc\\n' > \"$r\"\n"
             "[ -e \"$TET_SUITE_ROOT/extra\" ] && cat \"$TET_SUITE_ROOT/extra\" >> \"$r\"\n"
             /* A case's own child ends while the reporter runs. */
             "if [ -n \"$HOST_CHILD\" ]; then\n"
             "    : > \"$TET_SUITE_ROOT/child.go\"\n"
             "    until grep -q '^[0-9]* ([^)]*) Z' /proc/$HOST_CHILD/stat; do sleep 0.01; done\n"
             "fi\n"
             "exit 0\n",
             kNeedsStdio);
    snprintf(unc_read, sizeof unc_read, "#!/bin/sh\n%scat \"$1\" > \"$2\"\n", kNeedsStdio);
    snprintf(cksum, sizeof cksum,
             "#!/bin/sh\n%s"
             "PATH=${PATH#*/common/bin:}\n"
             "for f; do\n"
             "    object=\"$TET_SUITE_ROOT/drivers${f#/etc/conf/pack.d}\"\n"
             "    [ -r \"$object\" ] || exit 1\n"
             "    set -- $(cksum < \"$object\")\n"
             "    echo \"$1 $2 $f\"\n"
             "done\n",
             kNeedsStdio);
    static const char journal[] =
        "0|3.3-lite 13:40:02 19961012|TCC Start\n"
        "70||\"TEST_SCENARIO all: every test\"\n"
        "10|1 /ts/TAPE_PASS_THRU_04/tape_pass_thru_04 13:40:04|TC Start\n"
        "220|1 1 2 13:40:05|UNSUPPORTED\n";
    if (put(at("common/bin/sysconf"), sysconf, 0755) != 0 ||
        put(at("common/bin/unc_read"), unc_read, 0755) != 0 ||
        put(at("common/bin/cksum"), cksum, 0755) != 0 ||
        put(at("drivers/adsc/Driver.o"), "adsc object, first build\n", 0644) != 0 ||
        put(at("fdd/results/0001e/journal"), journal, 0644) != 0 ||
        put(at("cdrom/results/0001e/journal"), journal, 0644) != 0 ||
        put(at("tape/results/0001e/journal"), journal, 0644) != 0)
        return -1;
    char search[3000];
    const char *old = getenv("PATH");
    /* The stand-in cksum takes the root's bin and common/bin off again. */
    snprintf(search, sizeof search, "%s/bin:%s/common/bin:%s", root, root, old ? old : "/usr/bin:/bin");
    if (setenv("TET_SUITE_ROOT", root, 1) != 0 || setenv("PATH", search, 1) != 0 ||
        setenv("TMPDIR", at("tmp"), 1) != 0)
        return -1;
    return 0;
}

static int do_capture(void) {
    char a0[] = "b_sysfileinfo", a2[] = "STATUS";
    char *argv[] = {a0, root, a2, NULL};
    status_value[0] = '\0';
    return capture(3, argv);
}

static int do_stamp(const char *suite) {
    char dir[1300], a0[] = "b_testfileinfo";
    snprintf(dir, sizeof dir, "%s/%s", root, suite);
    char *argv[] = {a0, dir, NULL};
    if (chdir(dir) != 0) return -1;
    return stamp(2, argv);
}

static int do_check(const char *suite) {
    char journal[128];
    warnings = 0;
    last_number = -1;
    return check(parent, root, suite, journal);
}

static int builds;

/* The driver object rebuilt and captured: the check of `suite` must report
 * the changed driver. */
static int expect_changed_driver(const char *suite) {
    char text[64];
    snprintf(text, sizeof text, "adsc object, build %d\n", ++builds + 1);
    EXPECT(put(at("drivers/adsc/Driver.o"), text, 0644) == 0, "rebuilding the driver");
    EXPECT(do_capture() == 0, "capture after the driver changed");
    const int rc = do_check(suite);
    if (rc != 11 || warnings != 1 || last_number != 9997) {
        fprintf(stderr, "check of %s after the driver changed: %d, %d warnings, last %d\n", suite, rc,
                warnings, last_number);
        return 1;
    }
    return 0;
}

/* The names in a suite directory, sorted, one per line. */
static const char *listing(const char *suite) {
    static char text[4096];
    char command[1400];
    snprintf(command, sizeof command, "ls -A '%s/%s' | grep -v results", root, suite);
    text[0] = '\0';
    FILE *p = popen(command, "r");
    if (!p) return text;
    size_t n = fread(text, 1, sizeof text - 1, p);
    text[n] = '\0';
    pclose(p);
    return text;
}

/* A kit captured, with fdd and cdrom stamped and passing. */
static int stamped_kit(const char *name) {
    EXPECT(make_kit(name) == 0, "kit root");
    EXPECT(do_capture() == 0, "capture");
    EXPECT(do_stamp("fdd") == 0 && do_stamp("cdrom") == 0, "stamping");
    EXPECT(do_check("fdd") == 0 && warnings == 0, "check of fdd, stamped");
    EXPECT(do_check("cdrom") == 0 && warnings == 0, "check of cdrom, stamped");
    return 0;
}

/* --- the stamping's failure points ------------------------------------ */

struct failing_copy {
    const char *what;
    const char *script; /* the root's bin/cp: cp COMMON WORK_DIRECTORY */
};

static const struct failing_copy kFailingCopies[] = {
    {"the copy exits 1 after part of the file", "head -c 100 \"$1\" > \"$2/hbainfo\"\nexit 1\n"},
    {"the copy is killed after part of the file", "head -c 100 \"$1\" > \"$2/hbainfo\"\nkill -9 $$\n"},
    {"the copy cannot be run", NULL},
    {"the copy is cut short and says it is whole", "head -c 100 \"$1\" > \"$2/hbainfo\"\n"},
    {"the copy leaves a FIFO", "mkfifo \"$2/hbainfo\"\n"},
    {"the copy is whole, the unsealing cannot write", "/bin/cp \"$1\" \"$2\" && mkdir \"$2/hbainfo.tmp\"\n"},
    {"the copy is whole, the sealing cannot write", "/bin/cp \"$1\" \"$2\" && mkdir \"$2/stamped\"\n"},
};

static int stamping_fails(const struct failing_copy *c, int index) {
    char name[32];
    snprintf(name, sizeof name, "failing-copy-%d", index);
    if (stamped_kit(name) != 0) return 1;
    /* The common snapshot changes after fdd and cdrom were stamped, and
     * tape has no snapshot yet. */
    EXPECT(put(at("drivers/adsc/Driver.o"), "adsc object, second build\n", 0644) == 0, "driver");
    EXPECT(do_capture() == 0, "capture");
    /* Without a script, no cp on PATH at all. */
    char script[512], *saved = strdup(getenv("PATH"));
    snprintf(script, sizeof script, "#!/bin/sh\n%s", c->script ? c->script : "");
    EXPECT(put(at("bin/cp"), script, 0755) == 0, "the failing cp");
    EXPECT(c->script || setenv("PATH", "/nonexistent", 1) == 0, "PATH");
    EXPECT(do_stamp("fdd") == 0 && do_stamp("cdrom") == 0 && do_stamp("tape") == 0, "stamping");
    EXPECT(setenv("PATH", saved, 1) == 0 && unlink(at("bin/cp")) == 0, "removing the failing cp");
    free(saved);
    EXPECT(strcmp(listing("fdd"), "hbainfo\n") == 0, "fdd holds more than its snapshot");
    EXPECT(strcmp(listing("tape"), "") == 0, "tape holds a snapshot");
    EXPECT(do_check("tape") == 7 && warnings == 1 && last_number == 0, "check of tape without a snapshot");
    /* The earlier snapshots stay, and see the driver changed since. */
    EXPECT(do_check("fdd") == 11 && last_number == 9997, "check of fdd with its earlier snapshot");
    if (expect_changed_driver("fdd") != 0 || expect_changed_driver("cdrom") != 0) return 1;
    /* A stamping that can copy makes the suites pass again. */
    EXPECT(do_stamp("fdd") == 0 && do_check("fdd") == 0 && warnings == 0, "stamping again");
    return expect_changed_driver("fdd");
}

/* --- the host killed while the copy runs ------------------------------ */

static const char kSlowCopy[] =
    "#!/bin/sh\n"
    "stage() {\n"
    "    : > \"$TET_SUITE_ROOT/cp.at.$1\"\n"
    "    until [ -e \"$TET_SUITE_ROOT/cp.go.$1\" ]; do sleep 0.01; done\n"
    "}\n"
    "stage start\n"
    "head -c 100 \"$1\" > \"$2/hbainfo\"\n"
    "stage part\n"
    "/bin/cp \"$1\" \"$2\"\n"
    "stage whole\n"
    ": > \"$TET_SUITE_ROOT/cp.done\"\n";

static int wait_for(const char *rel) {
    for (int i = 0; i < 2000; ++i) {
        if (access(at(rel), F_OK) == 0) return 0;
        usleep(5000);
    }
    return -1;
}

static int host_killed(const char *moment, int signo) {
    static const char *stages[] = {"start", "part", "whole"};
    char name[32];
    snprintf(name, sizeof name, "killed-%s-%d", moment, signo);
    if (stamped_kit(name) != 0) return 1;
    EXPECT(put(at("drivers/adsc/Driver.o"), "adsc object, second build\n", 0644) == 0, "driver");
    EXPECT(do_capture() == 0, "capture");
    EXPECT(put(at("bin/cp"), kSlowCopy, 0755) == 0, "the slow cp");
    for (size_t i = 0; strcmp(stages[i], moment) != 0; ++i) {
        char go[32];
        snprintf(go, sizeof go, "cp.go.%s", stages[i]);
        EXPECT(put(at(go), "", 0644) == 0, "letting the copy on");
    }
    fflush(NULL);
    const pid_t host = fork();
    EXPECT(host >= 0, "fork");
    if (host == 0) exit_child(do_stamp("fdd"));
    char reached[32];
    snprintf(reached, sizeof reached, "cp.at.%s", moment);
    EXPECT(wait_for(reached) == 0, "the copy did not reach its moment");
    kill(host, signo);
    int status = 0;
    EXPECT(waitpid(host, &status, 0) == host && WIFSIGNALED(status), "the host was not killed");
    /* The copy goes on without its host, to the end. */
    for (size_t i = 0; i < 3; ++i) {
        char go[32];
        snprintf(go, sizeof go, "cp.go.%s", stages[i]);
        put(at(go), "", 0644);
    }
    EXPECT(wait_for("cp.done") == 0, "the copy did not end");
    EXPECT(unlink(at("bin/cp")) == 0, "removing the slow cp");
    /* The earlier stamped snapshot is still the suite's. */
    if (expect_changed_driver("fdd") != 0) return 1;
    /* What the killed stamping left goes with the next, which works. */
    EXPECT(do_stamp("fdd") == 0, "stamping again");
    EXPECT(strcmp(listing("fdd"), "hbainfo\n") == 0, "the killed stamping's work stays");
    EXPECT(do_check("fdd") == 0 && warnings == 0, "check after stamping again");
    return expect_changed_driver("fdd");
}

/* --- capture without cksum -------------------------------------------- */

static int sealed_bytes(const char *path, char *out, size_t size) {
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    size_t n = fread(out, 1, size, f);
    fclose(f);
    return (int)n;
}

static int capture_without_cksum(void) {
    if (stamped_kit("no-cksum") != 0) return 1;
    char before[4096], after[4096];
    const int length = sealed_bytes(at("common/hbainfo"), before, sizeof before);
    EXPECT(length > 0, "reading the common snapshot");
    /* Not on PATH at all: the shell exits 127. */
    const char *old = getenv("PATH");
    char *saved = strdup(old);
    EXPECT(put(at("drivers/adsc/Driver.o"), "adsc object, rebuilt\n", 0644) == 0, "driver");
    EXPECT(setenv("PATH", "/nonexistent", 1) == 0, "PATH");
    EXPECT(do_capture() == 1 && strcmp(status_value, "4") == 0, "capture without cksum");
    EXPECT(setenv("PATH", saved, 1) == 0, "PATH");
    EXPECT(sealed_bytes(at("common/hbainfo"), after, sizeof after) == length &&
               memcmp(before, after, (size_t)length) == 0,
           "the earlier common snapshot changed");
    /* A cksum that cannot be run (126), or that a signal ends. */
    char only_kit[1300];
    snprintf(only_kit, sizeof only_kit, "%s/common/bin", root);
    EXPECT(chmod(at("common/bin/cksum"), 0644) == 0 && setenv("PATH", only_kit, 1) == 0, "chmod");
    EXPECT(do_capture() == 1 && strcmp(status_value, "4") == 0, "capture with a cksum that cannot run");
    EXPECT(setenv("PATH", saved, 1) == 0, "PATH");
    EXPECT(put(at("common/bin/cksum"), "#!/bin/sh\nkill -9 $$\n", 0755) == 0, "killed cksum");
    EXPECT(do_capture() == 1 && strcmp(status_value, "4") == 0, "capture with a cksum killed");
    free(saved);
    EXPECT(sealed_bytes(at("common/hbainfo"), after, sizeof after) == length &&
               memcmp(before, after, (size_t)length) == 0,
           "the earlier common snapshot changed");
    EXPECT(do_check("fdd") == 0, "check against the earlier common snapshot");
    return 0;
}

/* A driver object that is not there gives no line; once it appears, the
 * change is seen. */
static int missing_driver_object(void) {
    EXPECT(make_kit("missing-object") == 0, "kit root");
    EXPECT(unlink(at("drivers/adsc/Driver.o")) == 0, "removing the object");
    EXPECT(do_capture() == 0 && status_value[0] == '\0', "capture without the object");
    EXPECT(do_stamp("fdd") == 0 && do_check("fdd") == 0, "stamping and check without the object");
    return expect_changed_driver("fdd");
}

/* --- the check's own guards --------------------------------------------- */

/* A suite snapshot that is a plain copy of the common snapshot, as an older
 * kit or a crash left it: no stamp, but the marker. */
static int unstamped_snapshot(void) {
    EXPECT(make_kit("unstamped") == 0, "kit root");
    EXPECT(do_capture() == 0, "capture");
    EXPECT(copy_file(at("common/hbainfo"), at("fdd/hbainfo")) == 0, "the unstamped copy");
    EXPECT(do_check("fdd") == 0 && warnings == 0, "check of the unchanged unstamped copy");
    if (expect_changed_driver("fdd") != 0) return 1;
    /* A difference in the report before the marker stays one in the
     * configuration, which fdd does not report. */
    EXPECT(copy_file(at("common/hbainfo"), at("fdd/hbainfo")) == 0, "the unstamped copy");
    EXPECT(put(at("extra"), "Bus: EISA\n", 0644) == 0 && do_capture() == 0, "changed configuration");
    EXPECT(do_check("fdd") == 0 && warnings == 0, "check of fdd with a changed configuration");
    return 0;
}

/* A first difference exactly at the stamp's offset is one in the
 * configuration: reported for cdrom, not for fdd. */
static int difference_at_the_stamp(void) {
    if (stamped_kit("at-the-stamp") != 0) return 1;
    EXPECT(put(at("extra"), "Bus: EISA\n", 0644) == 0 && do_capture() == 0, "changed configuration");
    EXPECT(do_check("cdrom") == 11 && warnings == 1 && last_number == 9998, "check of cdrom");
    EXPECT(do_check("fdd") == 0 && warnings == 0, "check of fdd");
    return 0;
}

/* --- what a changed report, a foreign snapshot or a torn file hides --- */

static const char *const kAllSuites[] = {"cdrom", "fdd", "hd", "tape", "pdiext", "precert", "mtest"};
enum { kSuiteCount = sizeof kAllSuites / sizeof *kAllSuites };

/* Whether the suite reports a changed configuration report (9998). */
static int reports_configuration(const char *suite) {
    return strcmp(suite, "cdrom") == 0 || strcmp(suite, "tape") == 0 || strcmp(suite, "hd") == 0 ||
           strcmp(suite, "pdiext") == 0;
}

/* A kit with every suite captured, stamped and passing. */
static int every_suite_stamped(const char *name) {
    EXPECT(make_kit(name) == 0, "kit root");
    static const char *const more[] = {"hd", "pdiext", "precert", "mtest"};
    for (size_t i = 0; i < sizeof more / sizeof *more; ++i) {
        char results[64], dir[80], journal[96];
        snprintf(results, sizeof results, "%s/results", more[i]);
        snprintf(dir, sizeof dir, "%s/0001e", results);
        snprintf(journal, sizeof journal, "%s/journal", dir);
        EXPECT(mkdir(at(more[i]), 0755) == 0 && mkdir(at(results), 0755) == 0 && mkdir(at(dir), 0755) == 0 &&
                   copy_file(at("fdd/results/0001e/journal"), at(journal)) == 0,
               "suite directory");
    }
    EXPECT(do_capture() == 0, "capture");
    for (int i = 0; i < kSuiteCount; ++i) {
        EXPECT(do_stamp(kAllSuites[i]) == 0, "stamping");
        EXPECT(do_check(kAllSuites[i]) == 0 && warnings == 0, "check, stamped");
    }
    return 0;
}

/* A second driver that the report now names, beside a changed first line:
 * the report differs and a driver line is added. */
static int add_driver_to_report(void) {
    EXPECT(mkdir(at("drivers/qrs"), 0755) == 0 && put(at("drivers/qrs/Driver.o"), "qrs\n", 0644) == 0,
           "second driver");
    return put(at("extra"), "HBA 1: qrs\n", 0644);
}

struct expected_check {
    const char *change; /* what changed, for the case's name */
    int (*make)(void);
    int report_only;
};

static int report_line_only(void) { return put(at("extra"), "Bus: EISA\n", 0644); }

static int driver_rebuilt(void) { return put(at("drivers/adsc/Driver.o"), "adsc object, rebuilt\n", 0644); }

static const struct expected_check kChanges[] = {
    {"report", report_line_only, 1},
    {"drivers", driver_rebuilt, 0},
    {"report and a driver line", add_driver_to_report, 0},
};

/* Row 1: whatever else changed, a changed driver is 9997 and 11 for every
 * suite; the report alone is 9998 only for the suites that report it. */
static int changed_report_and_driver(void *arg) {
    const struct expected_check *c = arg;
    char name[32];
    snprintf(name, sizeof name, "changes-%s", c->change);
    if (every_suite_stamped(name) != 0) return 1;
    EXPECT(c->make() == 0 && do_capture() == 0, "the change captured");
    for (int i = 0; i < kSuiteCount; ++i) {
        const char *suite = kAllSuites[i];
        const int rc = do_check(suite);
        const int reported = !c->report_only || reports_configuration(suite);
        const int number = c->report_only ? 9998 : 9997;
        if (reported ? rc != 11 || warnings != 1 || last_number != number : rc != 0 || warnings != 0) {
            fprintf(stderr, "%s changed, check of %s: %d, %d warnings, last %d\n", c->change, suite, rc,
                    warnings, last_number);
            return 1;
        }
    }
    return 0;
}

/* Row 2: a suite snapshot holding another suite's stamp shows neither its
 * own stamp nor the marker: any difference is a changed driver. */
static int another_suites_snapshot(void) {
    if (stamped_kit("another-stamp") != 0) return 1;
    EXPECT(copy_file(at("cdrom/hbainfo"), at("fdd/hbainfo")) == 0, "cdrom's snapshot as fdd's");
    EXPECT(do_check("fdd") == 11 && warnings == 1 && last_number == 9997, "check of fdd, cdrom's stamp");
    EXPECT(add_driver_to_report() == 0 && do_capture() == 0, "a driver added");
    EXPECT(do_check("fdd") == 11 && warnings == 1 && last_number == 9997, "check of fdd, a driver more");
    EXPECT(do_stamp("fdd") == 0 && do_check("fdd") == 0 && warnings == 0, "stamped again");
    return 0;
}

static long read_whole(const char *path, char **out) {
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    rewind(f);
    *out = size >= 0 ? malloc((size_t)size + 1) : NULL;
    if (!*out || fread(*out, 1, (size_t)size, f) != (size_t)size) size = -1;
    fclose(f);
    return size;
}

static int write_whole(const char *path, const char *bytes, long size) {
    FILE *f = fopen(path, "wb");
    return f && fwrite(bytes, 1, (size_t)size, f) == (size_t)size && fclose(f) == 0 ? 0 : -1;
}

/* Row 3: a stamping that rewrites the suite's snapshot in place, killed
 * between its first and second 64 KiB writes, leaves the first byte 0 (its
 * mark), the new head and the old tail: the check cannot unseal it (7)
 * where it would have found neither stamp nor marker. */
static int torn_stamping(void) {
    if (stamped_kit("torn-stamping") != 0) return 1;
    static char report[80 * 1024];
    for (size_t i = 0; i + 1 < sizeof report; ++i) report[i] = (i % 64 == 63) ? '\n' : 'r';
    EXPECT(put(at("extra"), report, 0644) == 0 && do_capture() == 0 && do_stamp("fdd") == 0,
           "a snapshot over 64 KiB");
    char *old_bytes, *new_bytes;
    const long old_size = read_whole(at("fdd/hbainfo"), &old_bytes);
    report[0] = 'R';
    EXPECT(put(at("extra"), report, 0644) == 0 && do_capture() == 0 && do_stamp("fdd") == 0, "stamped anew");
    const long new_size = read_whole(at("fdd/hbainfo"), &new_bytes);
    EXPECT(old_size > 65536 && new_size > 65536, "snapshots over 64 KiB");
    memcpy(old_bytes + 1, new_bytes + 1, 65535);
    old_bytes[0] = 0;
    EXPECT(write_whole(at("fdd/hbainfo"), old_bytes, old_size) == 0, "the torn snapshot");
    free(old_bytes);
    free(new_bytes);
    EXPECT(driver_rebuilt() == 0 && do_capture() == 0, "driver rebuilt");
    EXPECT(do_check("fdd") == 7 && warnings == 1 && last_number == 0, "check of the torn snapshot");
    EXPECT(do_stamp("fdd") == 0 && do_check("fdd") == 0 && warnings == 0, "stamped again");
    return expect_changed_driver("fdd");
}

/* Row 5: a sealed report rewritten in place and killed between its body
 * and its trailer (or with that write failing) is still marked: unsealing
 * it fails rather than hand back a report cut short. */
static int torn_report(void) {
    EXPECT(make_kit("torn-report") == 0, "kit root");
    static char text[761];
    for (size_t i = 0; i + 1 < sizeof text; ++i) text[i] = (i % 38 == 37) ? '\n' : 'a' + (char)(i % 26);
    char report[1300], sealed[1400], input[1400];
    snprintf(report, sizeof report, "%s/report", root);
    snprintf(sealed, sizeof sealed, "%s.arv", report);
    snprintf(input, sizeof input, "%s.tmp", report);
    EXPECT(put(report, text, 0644) == 0 && setenv("AREVFILE", report, 1) == 0, "report");
    EXPECT(seal_report(parent, root) == 0, "setfileinfo");
    char *bytes;
    const long size = read_whole(sealed, &bytes);
    const long trailer = size > 0 ? (unsigned char)bytes[0] : 0;
    EXPECT(size == 36 + 760 + trailer, "the sealed report");
    EXPECT(copy_file(sealed, input) == 0 && unseal_report() == 0, "newfileinfo of the whole report");
    bytes[0] = 0;
    const long cut[] = {size, size - trailer, 36 + 400, 1};
    for (size_t i = 0; i < sizeof cut / sizeof *cut; ++i) {
        EXPECT(write_whole(input, bytes, cut[i]) == 0, "the torn report");
        EXPECT(unseal_report() == 1, "newfileinfo of a torn report");
    }
    free(bytes);
    return 0;
}

/* --- the lock under a storm of signals -------------------------------- */

static volatile sig_atomic_t alarms;
static void count_alarm(int signo) {
    (void)signo;
    ++alarms;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Another process holds the root's lock for `hold` seconds (0: until it is
 * killed); its pid, once it holds it. */
static pid_t hold_lock(unsigned hold) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    fflush(NULL);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(root, O_RDONLY | O_DIRECTORY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        if (hold) {
            sleep(hold);
            _exit(0);
        }
        for (;;) pause();
    }
    char c;
    close(ready[1]);
    const int held = pid > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    return held ? pid : -1;
}

static int lock_under_signal_storm(void) {
    EXPECT(make_kit("signal-storm") == 0, "kit root");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = count_alarm; /* no SA_RESTART */
    sigemptyset(&action.sa_mask);
    EXPECT(sigaction(SIGALRM, &action, NULL) == 0, "sigaction");
    const struct itimerval storm = {{0, 30}, {0, 30}};

    /* Released after a second: the capture waits for it and succeeds. */
    pid_t holder = hold_lock(1);
    EXPECT(holder > 0, "holding the lock");
    EXPECT(setitimer(ITIMER_REAL, &storm, NULL) == 0, "setitimer");
    double start = now();
    int rc = do_capture();
    double took = now() - start;
    const struct itimerval calm = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &calm, NULL);
    waitpid(holder, NULL, 0);
    EXPECT(rc == 0, "capture once the lock was released");
    EXPECT(took < 5.0, "the capture waited on after the lock was released");
    EXPECT(alarms > 100, "no storm of signals");

    /* Never released: the wait ends after its 5 seconds. */
    holder = hold_lock(0);
    EXPECT(holder > 0, "holding the lock");
    EXPECT(setitimer(ITIMER_REAL, &storm, NULL) == 0, "setitimer");
    start = now();
    rc = do_capture();
    const int checked = do_check("fdd");
    took = now() - start;
    setitimer(ITIMER_REAL, &calm, NULL);
    kill(holder, SIGKILL);
    waitpid(holder, NULL, 0);
    EXPECT(rc == 1 && strcmp(status_value, "1") == 0, "capture on a locked root");
    EXPECT(checked == 7, "check on a locked root");
    EXPECT(took >= 10.0 && took < 14.0, "the waits did not end after their 5 seconds");
    return 0;
}

/* --- a TMPDIR that takes no data ---------------------------------------- */

enum { kSkipped = 77 };

static int full_tmpdir(void) {
    if (stamped_kit("full-tmpdir") != 0) return 1;
    char a0[] = "b_setrunstat", a2[] = "fdd", a3[] = "1";
    char *argv[] = {a0, root, a2, a3, NULL};
    EXPECT(set_run_status(4, argv) == 0, "recording the run status");
    if (!private_mounts()) return kSkipped;
    const char *full = at("full");
    EXPECT(mkdir(full, 0777) == 0, "mkdir");
    EXPECT(mount("davo-test", full, "tmpfs", 0, "size=64k") == 0, "tmpfs");
    char filler[1400];
    snprintf(filler, sizeof filler, "%s/filler", full);
    const int fd = open(filler, O_WRONLY | O_CREAT, 0600);
    static char block[4096];
    while (write(fd, block, sizeof block) > 0) {
    }
    close(fd);
    /* A new file can be made there, but takes no data. */
    char probe[1400];
    snprintf(probe, sizeof probe, "%s/probe", full);
    const int p = open(probe, O_WRONLY | O_CREAT, 0600);
    EXPECT(p >= 0 && write(p, "x", 1) < 0 && errno == ENOSPC, "the tmpfs is not full");
    close(p);
    unlink(probe);
    EXPECT(setenv("TMPDIR", full, 1) == 0, "TMPDIR");

    EXPECT(do_check("fdd") == 0 && warnings == 0, "check with a full TMPDIR");
    char status[4] = "";
    EXPECT(get_run_status(root, "fdd", status) == 0 && strcmp(status, "P") == 0, "run status");
    if (expect_changed_driver("fdd") != 0) return 1;
    EXPECT(do_stamp("cdrom") == 0 && do_check("cdrom") == 0 && warnings == 0, "stamping and check");
    return 0;
}

/* --- a host without standard descriptors ------------------------------ */

static int closed_standard_descriptors(void) {
    EXPECT(make_kit("closed-stdio") == 0, "kit root");
    close(0);
    close(1);
    close(2);
    /* Nothing can be said from here on but the exit status. */
    if (do_capture() != 0) return 11;
    if (do_stamp("tape") != 0 || access(at("tape/hbainfo"), F_OK) != 0) return 12;
    if (do_check("tape") != 0 || warnings != 0) return 13;
    gennote note;
    memset(&note, 0, sizeof note);
    notes = 0;
    if (journal_notes(root, &note, 7) != 0 || notes != 1) return 14;
    if (put(at("drivers/adsc/Driver.o"), "adsc object, rebuilt\n", 0644) != 0 || do_capture() != 0)
        return 15;
    if (do_check("tape") != 11 || last_number != 9997) return 16;
    /* The host's descriptors are as it left them: closed. */
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) != -1) return 17;
    return 0;
}

/* --- a host's own child that ends during a kit command ---------------- */

static volatile sig_atomic_t chld_signals;
static void note_child(int signo) {
    (void)signo;
    ++chld_signals;
}

/* With a plain handler the host's child leaves its status for the host to
 * collect; with SA_NOCLDWAIT it leaves none, as the host asked. */
static int host_child_during_command(int flags, int collected) {
    char name[32];
    snprintf(name, sizeof name, "host-child-%d", flags);
    EXPECT(make_kit(name) == 0, "kit root");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = note_child;
    action.sa_flags = SA_RESTART | flags;
    sigemptyset(&action.sa_mask);
    EXPECT(sigaction(SIGCHLD, &action, NULL) == 0, "sigaction");
    fflush(NULL);
    const pid_t child = fork();
    EXPECT(child >= 0, "fork");
    if (child == 0) {
        if (wait_for("child.go") != 0) exit_child(1);
        exit_child(7);
    }
    char pid[16];
    snprintf(pid, sizeof pid, "%d", (int)child);
    EXPECT(setenv("HOST_CHILD", pid, 1) == 0, "HOST_CHILD");
    EXPECT(do_capture() == 0, "capture");
    unsetenv("HOST_CHILD");
    int status = 0;
    if (collected) {
        EXPECT(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 7,
               "the host's child left no status");
        EXPECT(chld_signals >= 1, "the host's handler was not called");
    } else {
        EXPECT(waitpid(child, &status, 0) == -1 && errno == ECHILD, "the host's child left a status");
    }
    return 0;
}

/* ----------------------------------------------------------------------- */

static int run_case(const char *what, int (*body)(void *), void *arg) {
    fflush(NULL);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        /* The storm case uses SIGALRM itself: the deadline is the parent's. */
        exit_child(body(arg));
    }
    int status = 0;
    int waited = 0;
    for (int i = 0; i < 6000 && !waited; ++i) {
        waited = waitpid(pid, &status, WNOHANG) == pid;
        if (!waited) usleep(10000);
    }
    if (!waited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const int skipped = waited && WIFEXITED(status) && WEXITSTATUS(status) == kSkipped;
    const int ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (skipped)
        printf("skip %s: the machine permits no mount namespace\n", what);
    else if (!waited)
        printf("FAIL %s: no result within 60 s\n", what);
    else
        printf("%s %s", ok ? "ok  " : "FAIL", what);
    if (!skipped && waited) {
        if (!ok && WIFEXITED(status)) printf(" (status %d)", WEXITSTATUS(status));
        if (!ok && WIFSIGNALED(status)) printf(" (signal %d)", WTERMSIG(status));
        printf("\n");
    }
    return !ok && !skipped;
}

static int failing_copy_case(void *arg) {
    const struct failing_copy *c = arg;
    return stamping_fails(c, (int)(c - kFailingCopies));
}

struct kill_case {
    const char *moment;
    int signo;
};
static int kill_case(void *arg) {
    const struct kill_case *k = arg;
    return host_killed(k->moment, k->signo);
}

static int plain(void *arg) { return ((int (*)(void))arg)(); }
static int plain_handler(void *arg) { return (void)arg, host_child_during_command(0, 1); }
static int nocldwait_handler(void *arg) { return (void)arg, host_child_during_command(SA_NOCLDWAIT, 0); }

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fail_closed_host LIBRARY SCRATCH_DIR\n");
        return 2;
    }
    snprintf(scratch, sizeof scratch, "%s", argv[2]);
    void *lib = load_library(argv[1]);
    capture = (int (*)(int, char **))entry(lib, "b_sysfileinfo");
    stamp = (int (*)(int, char **))entry(lib, "b_testfileinfo");
    check = (int (*)(Widget, const char *, const char *, char *))entry(lib, "sysfilechk");
    journal_notes = (int (*)(const char *, gennote *, int))entry(lib, "get_journ_stat");
    set_run_status = (int (*)(int, char **))entry(lib, "b_setrunstat");
    get_run_status = (int (*)(const char *, const char *, char *))entry(lib, "getrunstat");
    seal_report = (int (*)(Widget, const char *))entry(lib, "setfileinfo");
    unseal_report = (int (*)(void))entry(lib, "newfileinfo");

    int failures = 0;
    for (size_t i = 0; i < sizeof kFailingCopies / sizeof *kFailingCopies; ++i) {
        char what[200];
        snprintf(what, sizeof what, "stamping: %s", kFailingCopies[i].what);
        failures += run_case(what, failing_copy_case, (void *)&kFailingCopies[i]);
    }
    static const struct kill_case kills[] = {
        {"start", SIGTERM}, {"part", SIGTERM}, {"whole", SIGTERM}, {"part", SIGKILL}};
    for (size_t i = 0; i < sizeof kills / sizeof *kills; ++i) {
        char what[200];
        snprintf(what, sizeof what, "stamping: the host killed (signal %d) with the copy at its %s",
                 kills[i].signo, kills[i].moment);
        failures += run_case(what, kill_case, (void *)&kills[i]);
    }
    failures += run_case("capture: cksum cannot run or is killed", plain, (void *)capture_without_cksum);
    failures += run_case("capture: a driver object not there", plain, (void *)missing_driver_object);
    failures += run_case("check: an unstamped copy with the marker", plain, (void *)unstamped_snapshot);
    failures += run_case("check: a first difference at the stamp", plain, (void *)difference_at_the_stamp);
    for (size_t i = 0; i < sizeof kChanges / sizeof *kChanges; ++i) {
        char what[200];
        snprintf(what, sizeof what, "check: the %s changed, every suite", kChanges[i].change);
        failures += run_case(what, changed_report_and_driver, (void *)&kChanges[i]);
    }
    failures += run_case("check: another suite's stamped snapshot", plain, (void *)another_suites_snapshot);
    failures += run_case("check: a stamping torn between its writes in place", plain, (void *)torn_stamping);
    failures += run_case("newfileinfo: a report torn in place", plain, (void *)torn_report);
    failures += run_case("lock: waits end under a SIGALRM storm", plain, (void *)lock_under_signal_storm);
    failures += run_case("TMPDIR on a full filesystem", plain, (void *)full_tmpdir);
    failures += run_case("host with descriptors 0-2 closed", plain, (void *)closed_standard_descriptors);
    failures += run_case("SIGCHLD: a plain handler's child keeps its status", plain_handler, NULL);
    failures += run_case("SIGCHLD: SA_NOCLDWAIT's child leaves none", nocldwait_handler, NULL);
    return failures != 0;
}
