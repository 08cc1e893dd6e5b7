/* Two front ends on one suite root, each a process that loads the built
 * library with dlopen: one records a suite's run status over and over and
 * reads every record back, the other reads it meanwhile. Every call that
 * returns 0 must have recorded, or read, a whole record of its own time, and
 * at least half of the calls must succeed. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "davororuriv.h"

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

typedef int (*builtin_fn)(int, char **);
typedef int (*getrunstat_fn)(const char *, const char *, char *);

enum { kRounds = 1000 };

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
    char suite_dir[512];
    snprintf(suite_dir, sizeof suite_dir, "%s/tape", argv[2]);
    mkdir(suite_dir, 0755);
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
    pid_t pids[2];
    for (int records = 0; records < 2; ++records) {
        pids[records] = fork();
        if (pids[records] < 0) return 1;
        if (pids[records] == 0) _exit(front_end(argv[1], argv[2], records));
    }
    int failed = 0;
    for (int i = 0; i < 2; ++i) {
        int status = 0;
        if (waitpid(pids[i], &status, 0) != pids[i] || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
    }
    return failed;
}
