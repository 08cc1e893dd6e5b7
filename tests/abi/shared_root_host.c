/* Two front ends on one suite root, each a process that loads the built
 * library with dlopen: one records a suite's run status over and over and
 * reads every record back, the other reads it meanwhile. Every call that
 * returns 0 must have recorded, or read, a whole record of its own time, and
 * at least half of the calls must succeed. Then both take the tape suite's
 * notes over and over, whose journal copy has a fixed name: every call must
 * return 0 with the notes that a lone call gives. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_exit.h"
#include "davororuriv.h"

int warnmes(Widget parent, int number, const char *text) {
    (void)parent, (void)number, (void)text;
    return 0;
}
int env_set_var(const char *name, const char *value) {
    (void)name, (void)value;
    return 0;
}
static int notes_filed;
static char last_note[DAVO_NOTE_TEXT_SIZE];

int make_gennote(gennote *note) {
    ++notes_filed;
    snprintf(last_note, sizeof last_note, "%s", note->text);
    return 0;
}

typedef int (*builtin_fn)(int, char **);
typedef int (*getrunstat_fn)(const char *, const char *, char *);
typedef int (*notes_fn)(const char *, gennote *, int);

enum { kRounds = 1000 };

/* The library takes its lock on the root through this flock, which the host
 * exports. In the notes rounds every call waits for the other front end's
 * release, however long a loaded machine keeps that one from running, not
 * for the library's bounded wait: a call then fails only for what the fixed
 * name of the journal copy does. */
static int wait_for_release;

int flock(int fd, int operation) {
    if (wait_for_release) operation &= ~LOCK_NB;
    return (int)syscall(SYS_flock, fd, operation);
}

static const char kJournal[] =
    "70||\"TEST_SCENARIO all\"\n"
    "10|1 /ts/TAPE_PASS_THRU_04/tape_pass_thru_04 13:40:04|TC Start\n"
    "220|1 1 2 13:40:05|UNSUPPORTED\n"
    "10|2 /ts/TAPE_SFB_01/tape_sfb_01 13:40:06|TC Start\n"
    "220|2 1 2 13:40:07|UNSUPPORTED\n"
    "10|3 /ts/TAPE_SBB_01/tape_sbb_01 13:40:08|TC Start\n"
    "220|3 1 0 13:40:09|PASS\n";
static const char kLastNote[] = "This device does not support skipping file marks backwards.";

/* A front end's rounds of tape notes; 0 when every call gave the two notes
 * of the journal. */
static int notes_front_end(const char *library, const char *root) {
    void *lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    notes_fn notes = (notes_fn)dlsym(lib, "get_journ_stat");
    if (!notes) return 1;
    wait_for_release = 1;
    for (int i = 0; i < kRounds; ++i) {
        gennote note;
        memset(&note, 'Z', sizeof note);
        notes_filed = 0;
        int rc = notes(root, &note, 7);
        if (rc != 0 || notes_filed != 2 || strcmp(last_note, kLastNote) != 0 ||
            strcmp(note.text, kLastNote) != 0) {
            fprintf(stderr, "round %d: notes gave %d with %d notes, the last '%s'\n", i, rc,
                    notes_filed, last_note);
            return 1;
        }
    }
    dlclose(lib);
    return 0;
}

static int put(const char *path, const char *text, mode_t mode) {
    FILE *f = fopen(path, "w");
    return f && fputs(text, f) >= 0 && fclose(f) == 0 && chmod(path, mode) == 0 ? 0 : -1;
}

static int front_end(const char *library, char *root, int records);

/* Two front ends at once, running `role` (0 and 1 for the run status, 2 for
 * the notes); 0 when both did right. */
static int pair(const char *library, char *root, int first, int second) {
    pid_t pids[2];
    int roles[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        pids[i] = fork();
        if (pids[i] < 0) return 1;
        if (pids[i] == 0)
            exit_child(roles[i] == 2 ? notes_front_end(library, root) : front_end(library, root, roles[i]));
    }
    int failed = 0;
    for (int i = 0; i < 2; ++i) {
        int status = 0;
        if (waitpid(pids[i], &status, 0) != pids[i] || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
    }
    return failed;
}

/* One front end's rounds; the exit status is 0 when every outcome was right
 * and at least half of the calls succeeded. */
static int front_end(const char *library, char *root, int records) {
    void *lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    builtin_fn setrunstat = (builtin_fn)dlsym(lib, "b_setrunstat");
    getrunstat_fn getstat = (getrunstat_fn)dlsym(lib, "getrunstat");
    if (!setrunstat || !getstat) return 1;
    int successes = 0;
    for (int i = 0; i < kRounds; ++i) {
        char code[2] = {i % 2 ? '1' : '0', '\0'};
        const char *wanted = i % 2 ? "P" : "F";
        char status[4] = {0};
        if (records) {
            char *args[] = {"b_setrunstat", root, "tape", code, NULL};
            if (setrunstat(4, args) != 0) continue;
            ++successes;
            if (getstat(root, "tape", status) != 0 || strcmp(status, wanted) != 0) {
                fprintf(stderr, "round %d: recorded %s, the record holds '%s'\n", i, wanted, status);
                return 1;
            }
        } else if (getstat(root, "tape", status) == 0) {
            ++successes;
            if (strcmp(status, "P") != 0 && strcmp(status, "F") != 0) {
                fprintf(stderr, "round %d: read '%s'\n", i, status);
                return 1;
            }
        }
    }
    dlclose(lib);
    if (2 * successes < kRounds) {
        fprintf(stderr, "only %d of %d calls succeeded\n", successes, kRounds);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: shared_root_host LIBRARY SCRATCH_DIR\n");
        return 2;
    }
    char path[1024];
    const char *dirs[] = {"/tape", "/tape/results", "/tape/results/0001e", "/bin"};
    for (size_t i = 0; i < sizeof dirs / sizeof *dirs; ++i) {
        snprintf(path, sizeof path, "%s%s", argv[2], dirs[i]);
        mkdir(path, 0755);
    }
    /* A record is there before either front end starts, so that the reader
     * has one to read however fast its rounds run. */
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    builtin_fn setrunstat = lib ? (builtin_fn)dlsym(lib, "b_setrunstat") : NULL;
    char *first[] = {"b_setrunstat", argv[2], "tape", "0", NULL};
    if (!setrunstat || setrunstat(4, first) != 0) {
        fprintf(stderr, "the first record cannot be written\n");
        return 1;
    }
    dlclose(lib);
    snprintf(path, sizeof path, "%s/tape/results/0001e/journal", argv[2]);
    if (put(path, kJournal, 0644) != 0) return 1;
    /* The journal reader, found on PATH as the notes look for it. */
    snprintf(path, sizeof path, "%s/bin/unc_read", argv[2]);
    if (put(path, "#!/bin/sh\ncat \"$1\" > \"$2\"\n", 0755) != 0) return 1;
    char search[2048];
    const char *old = getenv("PATH");
    snprintf(search, sizeof search, "%s/bin:%s", argv[2], old ? old : "/usr/bin:/bin");
    if (setenv("PATH", search, 1) != 0) return 1;

    int failed = pair(argv[1], argv[2], 0, 1);
    if (failed) fprintf(stderr, "the run status front ends failed\n");
    if (pair(argv[1], argv[2], 2, 2) != 0) {
        fprintf(stderr, "the notes front ends failed\n");
        failed = 1;
    }
    return failed;
}
