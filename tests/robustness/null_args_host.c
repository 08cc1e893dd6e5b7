/* A host in C that calls every entry point of the built library with a null
 * pointer in each place where it passes a string or a buffer, and gives the
 * builtins argument vectors that end too early. Each case runs in a child
 * process of its own, so that a crash or a hang fails that case and the
 * others still run. Every case must give the function's failure result, ask
 * the host for nothing but the failure's usual message, and leave the kit's
 * tree exactly as it was (the kit's commands, had they run, would leave a
 * mark in it).
 *
 * usage: null_args_host LIBRARY SCRATCH_DIR */
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_exit.h"
#include "davororuriv.h"

/* ---- The host services: they count what the library asks for ---- */

static int warnings, last_number = -1, variables, notes;

/* The parent process calls no entry point itself. It only forks, so each child starts with these
   counters at their first values and needs no reset. The text is dropped because the cases judge a
   message by its number and by how often it came. */
int warnmes(Widget parent, int number, const char *text) {
    (void)parent;
    (void)text;
    ++warnings;
    last_number = number;
    return 0;
}

/* Any call counts against the case whatever it sets: expect() wants this count to be zero in every
   case that uses it. */
int env_set_var(const char *name, const char *value) {
    (void)name;
    (void)value;
    ++variables;
    return 0;
}

int make_gennote(gennote *note) {
    (void)note;
    ++notes;
    return 0;
}

/* ---- The library's entry points, resolved by name ---- */

static int (*get_message)(char *, int, const char *);
/* dlsym() gives an untyped address, so nothing checks these signatures against the library. Each
   is written twice, here and in the cast in main(), and the two must change together. */
static int (*get_run_status)(const char *, const char *, char *);
static int (*seal_report)(Widget, const char *);
static int (*check)(Widget, const char *, const char *, char *);
static int (*journal_notes)(const char *, gennote *, int);
static int (*pick_list)(const char *, Widget, Widget, int, int, char *);
static int (*set_run_status)(int, char **);
static int (*capture)(int, char **);
static int (*stamp)(int, char **);

static void *lib;

/* Exits at once when a name is missing. main() resolves all names before make_kit(), so such a run
   leaves the scratch directory untouched. */
static void *entry(const char *name) {
    void *p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "missing export %s\n", name);
        exit(1);
    }
    return p;
}

/* Both are filled by make_kit() before the first fork, so the children inherit them. suite_dir is
   larger than root to leave room for the "/tape" added to it. */
static char root[512], suite_dir[600];
/* A non-null value that points to no widget. It can be passed on to warnmes(), which ignores it,
   but nothing may follow it. */
static const Widget parent = (Widget)0x5eed;

/* ---- Argument vectors that end early ---- */

/* A vector of `n` entries placed just before an unreadable page: reading
 * past its end faults at once instead of finding some pointer there. */
static char **vector_at_page_end(int n) {
    const long page = sysconf(_SC_PAGESIZE);
    /* The second page becomes the guard. The mapping is never released: vectors are built inside a
       case, and the child ends right after it. */
    char *area = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED || mprotect(area + page, page, PROT_NONE) != 0) exit(1);
    /* Counts back from the page boundary in whole pointers. With 8-byte pointers and n = 5 the
       vector starts 40 bytes before the guard page: argv[4] is the last readable entry and argv[5]
       faults. The n entries must fit in one page. */
    return (char **)(area + page) - n;
}

/* Runs a builtin with the first `n` of `words` and the null entry that ends
 * them as its whole vector. */
static int run_builtin(int (*builtin)(int, char **), int n, char *const *words) {
    /* The extra entry is the closing null, which the count passed to the builtin leaves out. With
       n = 2 the vector is name, root, null: argv[2] reads as null, and argv[3] kills the child
       with a signal that run_case() reports. With n = 0 the null is the whole vector. */
    char **argv = vector_at_page_end(n + 1);
    for (int i = 0; i < n; ++i) argv[i] = words[i];
    argv[n] = NULL;
    return builtin(n, argv);
}

/* These words are writable arrays rather than literals because a builtin takes its vector as plain
   char pointers. */
static char status_var[] = "STATUS";
static char code[] = "1";
static char cmd_set[] = "b_setrunstat", cmd_sys[] = "b_sysfileinfo", cmd_test[] = "b_testfileinfo";
static char suite_word[] = "tape";

/* ---- The cases ---- */

/* Pass when the result is `want` and the host was asked for nothing but
 * message `message` once (-1: nothing at all). */
static int expect(int got, int want, int message) {
    /* last_number is compared only when one message is wanted, so a wanted number of 0 is still
       told apart from no message at all. Two messages fail the case even if the last has the right
       number. */
    int ok = got == want && variables == 0 && notes == 0 &&
             (message < 0 ? warnings == 0 : warnings == 1 && last_number == message);
    if (!ok)
        fprintf(stderr, "result %d (want %d), %d messages (last %d, want %d), %d variables, %d notes\n",
                got, want, warnings, last_number, message, variables, notes);
    /* Zero means pass here and in text_is(), because a case's result becomes the exit status of
       its child. */
    return ok ? 0 : 1;
}

static int text_is(const char *text, const char *want) {
    if (strcmp(text, want) == 0) return 0;
    fprintf(stderr, "text \"%s\", want \"%s\"\n", text, want);
    return 1;
}

static int message_null_buffer(void) { return expect(get_message(NULL, 9995, "x"), 0, -1); }
static int message_null_buffer_any(void) { return expect(get_message(NULL, 7, NULL), 0, -1); }
static int message_9995_null(void) {
    char text[128];
    /* Gives the buffer a known content, so a call that writes nothing fails on the first
       character, 'Z' against 'E', instead of being compared with whatever the stack held. */
    memset(text, 'Z', sizeof text);
    get_message(text, 9995, NULL);
    return text_is(text, "Error: Can not open file ");
}
static int message_9998_null(void) {
    char text[128];
    get_message(text, 9998, NULL);
    return text_is(text, "Error: Differences found in your configuration.\n"
                         "You must run the Pre-Certification test again!");
}
static int message_2_null(void) {
    char text[128];
    get_message(text, 2, NULL);
    /* The two spaces are those on either side of the file name: a null name counts as empty text,
       and they meet. The whole text is compared, so a printed "(null)" would fail. */
    return text_is(text, "Error: File  not found!");
}
static int message_13_null(void) {
    char text[128];
    get_message(text, 13, NULL);
    return text_is(text, "Error: Access denied to!");
}
static int message_9996_null(void) {
    char text[128];
    get_message(text, 9996, NULL);
    return text_is(text, "Error: Can not decrypt the Results File!  --  ");
}

static int runstat_null_root(void) {
    char status[4] = "";
    /* Failure here is silent: result 1 and no message. make_kit() has put a file at
       tape/tape_stat, so a missing record is not what makes the call fail. */
    return expect(get_run_status(NULL, "tape", status), 1, -1);
}
static int runstat_null_suite(void) {
    char status[4] = "";
    return expect(get_run_status(root, NULL, status), 1, -1);
}
static int runstat_null_status(void) { return expect(get_run_status(root, "tape", NULL), 1, -1); }

/* The one call among these cases that must report message 9999, exactly once, along with its
   result 1. */
static int seal_null_root(void) { return expect(seal_report(parent, NULL), 1, 9999); }

/* Result 3 with message 0 is wanted for each of the three null arguments. It is the same result
   that odd_files_test.cpp expects when the journal cannot be opened. */
static int check_null_root(void) {
    char journal[128] = "";
    return expect(check(parent, NULL, "tape", journal), 3, 0);
}
static int check_null_suite(void) {
    char journal[128] = "";
    return expect(check(parent, root, NULL, journal), 3, 0);
}
static int check_null_journal(void) { return expect(check(parent, root, "tape", NULL), 3, 0); }

static int notes_null_root(void) {
    /* The note starts with a known text so that a call which clears or fills it before rejecting
       the root is caught. The text is compared only if expect() passed, since a nonzero result
       ends the || early. */
    gennote note = {"caller"};
    return expect(journal_notes(NULL, &note, 7), 1, -1) || text_is(note.text, "caller");
}
static int notes_null_note(void) { return expect(journal_notes(root, NULL, 7), 1, -1); }

/* This function's failure result is -1, not 1. The last -1 is expect()'s sign for no message. */
static int picklist_null_path(void) { return expect(pick_list(NULL, parent, NULL, 1, 1, NULL), -1, -1); }

static int setrunstat_null_argv(void) { return expect(set_run_status(0, NULL), 1, -1); }
/* Passes the first n of the four words with n as the honest count, so n = 3 ends just before the
   status code. Each length from 0 to 3 must be refused with 1 and no message. */
static int setrunstat_early_end(int n) {
    char *words[] = {cmd_set, root, suite_word, code};
    return expect(run_builtin(set_run_status, n, words), 1, -1);
}
static int setrunstat_empty(void) { return setrunstat_early_end(0); }
static int setrunstat_no_root(void) { return setrunstat_early_end(1); }
static int setrunstat_no_suite(void) { return setrunstat_early_end(2); }
static int setrunstat_no_code(void) { return setrunstat_early_end(3); }
/* Here the null stands at the front while the count still says 4 and the other words are good, so
   the count alone cannot reveal the bad entry. */
static int setrunstat_null_name(void) {
    char *words[] = {NULL, root, suite_word, code};
    char **argv = vector_at_page_end(5);
    memcpy(argv, words, sizeof words);
    argv[4] = NULL;
    return expect(set_run_status(4, argv), 1, -1);
}

static int sysfileinfo_null_argv(void) { return expect(capture(0, NULL), 1, -1); }
static int sysfileinfo_early_end(int n) {
    char *words[] = {cmd_sys, root, status_var};
    return expect(run_builtin(capture, n, words), 1, -1);
}
static int sysfileinfo_empty(void) { return sysfileinfo_early_end(0); }
static int sysfileinfo_no_root(void) { return sysfileinfo_early_end(1); }
static int sysfileinfo_no_variable(void) { return sysfileinfo_early_end(2); }

/* The result wanted is 0, which odd_files_test.cpp also expects from a stamping that did nothing.
   The result therefore proves little here; the counters and the tree digest in run_case() carry
   the check. */
static int testfileinfo_null_argv(void) { return expect(stamp(0, NULL), 0, -1); }
static int testfileinfo_early_end(int n) {
    char *words[] = {cmd_test, suite_dir};
    return expect(run_builtin(stamp, n, words), 0, -1);
}
static int testfileinfo_empty(void) { return testfileinfo_early_end(0); }
/* make_kit() has made the suite directory the working directory, so a builtin that fell back to
   "." would find a suite there, and any change to it would show in the digest. */
static int testfileinfo_no_dir(void) { return testfileinfo_early_end(1); }

/* run returns 0 for a pass; what is printed beside the verdict. */
struct Case {
    const char *what;
    int (*run)(void);
};

static const struct Case cases[] = {
    {"GetMessage, null buffer", message_null_buffer},
    {"GetMessage, null buffer, number without argument", message_null_buffer_any},
    {"GetMessage 9995, null argument", message_9995_null},
    {"GetMessage 9998, null argument", message_9998_null},
    {"GetMessage 2, null argument", message_2_null},
    {"GetMessage 13, null argument", message_13_null},
    {"GetMessage 9996, null argument", message_9996_null},
    {"getrunstat, null root", runstat_null_root},
    {"getrunstat, null suite", runstat_null_suite},
    {"getrunstat, null status buffer", runstat_null_status},
    {"setfileinfo, null root", seal_null_root},
    {"sysfilechk, null root", check_null_root},
    {"sysfilechk, null suite", check_null_suite},
    {"sysfilechk, null journal buffer", check_null_journal},
    {"get_journ_stat, null root", notes_null_root},
    {"get_journ_stat, null note", notes_null_note},
    {"getfileinfo, null path", picklist_null_path},
    {"b_setrunstat, null vector", setrunstat_null_argv},
    {"b_setrunstat, empty vector", setrunstat_empty},
    {"b_setrunstat, no root", setrunstat_no_root},
    {"b_setrunstat, no suite", setrunstat_no_suite},
    {"b_setrunstat, no status code", setrunstat_no_code},
    {"b_setrunstat, null argv[0]", setrunstat_null_name},
    {"b_sysfileinfo, null vector", sysfileinfo_null_argv},
    {"b_sysfileinfo, empty vector", sysfileinfo_empty},
    {"b_sysfileinfo, no root", sysfileinfo_no_root},
    {"b_sysfileinfo, no status variable", sysfileinfo_no_variable},
    {"b_testfileinfo, null vector", testfileinfo_null_argv},
    {"b_testfileinfo, empty vector", testfileinfo_empty},
    {"b_testfileinfo, no directory", testfileinfo_no_dir},
};

/* ---- The kit's tree ---- */

static void put(const char *rel, const char *text, mode_t mode) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", root, rel);
    FILE *f = fopen(path, "w");
    /* chmod() sets the mode exactly, whatever the umask took away, so the commands are executable.
       fclose() is checked too because buffered text may fail to be written only then. */
    if (!f || fputs(text, f) < 0 || fclose(f) != 0 || chmod(path, mode) != 0) exit(1);
}

/* Makes one level and treats an existing directory as an error, so parents must be made before
   their children. */
static void make_dir(const char *rel) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", root, rel);
    if (mkdir(path, 0755) != 0) exit(1);
}

/* A kit in which every operation would find its files and its commands,
 * which leave a mark when they run. */
static void make_kit(const char *scratch) {
    snprintf(root, sizeof root, "%s/kit", scratch);
    snprintf(suite_dir, sizeof suite_dir, "%s/tape", root);
    /* Fails if SCRATCH_DIR already holds a kit, so each run needs a fresh scratch directory and
       never builds on an older tree. */
    if (mkdir(root, 0755) != 0) exit(1);
    const char *dirs[] = {"common", "common/bin", "tape", "tape/results", "tape/results/0001e"};
    for (size_t i = 0; i < sizeof dirs / sizeof *dirs; ++i) make_dir(dirs[i]);
    /* The mark is the file "ran" directly below root, inside the tree that digest() covers, so a
       command that ran shows as a changed tree. */
    const char *ran = "#!/bin/sh\necho ran >> \"$TET_SUITE_ROOT/ran\"\n";
    put("common/bin/sysconf", ran, 0755);
    put("common/bin/unc_read", ran, 0755);
    put("common/hbainfo", "sealed common snapshot", 0644);
    put("tape/hbainfo", "sealed suite snapshot", 0644);
    put("tape/tape_stat", "sealed run status", 0644);
    put("tape/results/0001e/journal", "20|/ts/tape 1|TEST_SCENARIO all\n", 0644);
    put("report", "REPORT\n", 0644);

    char report[1024], path[2048];
    snprintf(report, sizeof report, "%s/report", root);
    snprintf(path, sizeof path, "%s/common/bin:%s", root, getenv("PATH") ? getenv("PATH") : "");
    /* Set in the parent so that every child inherits it. SCRATCH_DIR must be an absolute path,
       because root is used again after this change of directory. With the kit's commands first in
       PATH, a lookup by name finds them before any of the system's. */
    if (setenv("TET_SUITE_ROOT", root, 1) || setenv("AREVFILE", report, 1) ||
        setenv("PATH", path, 1) || chdir(suite_dir) != 0)
        exit(1);
}

/* A digest of every name, kind and content below `dir`. */
static unsigned long long digest(const char *dir) {
    unsigned long long sum = 0;
    DIR *d = opendir(dir);
    if (!d) return 0;
    for (struct dirent *e; (e = readdir(d));) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        char path[2048];
        snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        /* The path is mixed in before the content, so a renamed file changes the sum even if its
           bytes are the same. */
        unsigned long long h = 1469598103934665603ull;
        for (const char *c = path; *c; ++c) h = (h ^ (unsigned char)*c) * 1099511628211ull;
        struct stat st;
        /* lstat() takes a symbolic link as itself and does not follow it. */
        if (lstat(path, &st) != 0) continue;
        h = (h ^ st.st_mode) * 1099511628211ull;
        if (S_ISDIR(st.st_mode)) {
            h += digest(path);
        } else if (S_ISREG(st.st_mode)) {
            FILE *f = fopen(path, "rb");
            for (int ch; f && (ch = getc(f)) != EOF;) h = (h ^ (unsigned)ch) * 1099511628211ull;
            if (f) fclose(f);
        }
        /* Adding the entries makes the sum independent of the order in which readdir() gives them.
           Times and owners are not included, so a file rewritten with the same bytes and mode
           counts as unchanged. */
        sum += h * 0x9E3779B97F4A7C15ull;
    }
    closedir(d);
    return sum;
}

static int run_case(const struct Case *c) {
    const unsigned long long before = digest(root);
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        alarm(20);
        exit_child(c->run());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    int failed = 1;
    if (WIFSIGNALED(status))
        printf("FAIL %s: %s\n", c->what,
               WTERMSIG(status) == SIGALRM ? "did not return" : strsignal(WTERMSIG(status)));
    else if (WEXITSTATUS(status) != 0)
        printf("FAIL %s: wrong outcome\n", c->what);
    else if (digest(root) != before)
        printf("FAIL %s: the kit's tree changed\n", c->what);
    else
        failed = 0;
    if (!failed) printf("ok   %s\n", c->what);
    return failed;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: null_args_host LIBRARY SCRATCH_DIR\n");
        return 2;
    }
    /* RTLD_NOW binds the library's functions at load time, so a host service it cannot find is
       reported here and not as a dead child in the middle of a case. */
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    get_message = (int (*)(char *, int, const char *))entry("GetMessage");
    get_run_status = (int (*)(const char *, const char *, char *))entry("getrunstat");
    seal_report = (int (*)(Widget, const char *))entry("setfileinfo");
    check = (int (*)(Widget, const char *, const char *, char *))entry("sysfilechk");
    journal_notes = (int (*)(const char *, gennote *, int))entry("get_journ_stat");
    pick_list = (int (*)(const char *, Widget, Widget, int, int, char *))entry("getfileinfo");
    set_run_status = (int (*)(int, char **))entry("b_setrunstat");
    capture = (int (*)(int, char **))entry("b_sysfileinfo");
    stamp = (int (*)(int, char **))entry("b_testfileinfo");

    make_kit(argv[2]);
    int failures = 0;
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) failures += run_case(&cases[i]);
    printf("%d of %zu cases failed\n", failures, sizeof cases / sizeof *cases);
    return failures == 0 ? 0 : 1;
}
