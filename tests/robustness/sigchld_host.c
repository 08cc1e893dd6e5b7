/* A host in C that loads the built library with SIGCHLD set as Xt hosts set
 * it: ignored, so that the kernel reaps every child; caught by a handler
 * that reaps every child with waitpid(-1, ..., WNOHANG); and left at its
 * default. In each setting the capture, the stamping, the check (passing,
 * then refusing a changed driver) and the tape notes must give the same
 * results, and afterwards the host's disposition, handler, flags and signal
 * mask must be as it set them and must still work: an ignoring host's child
 * leaves no status, a reaping host's handler reaps its child. Each setting
 * runs in a child process with a deadline, on a kit root of its own.
 *
 * The kit's commands are stand-ins below common/bin, which is also first on
 * PATH: the reporter names one driver, and cksum reads the driver objects
 * from the root's drivers/ instead of /etc/conf/pack.d.
 *
 * usage: sigchld_host LIBRARY SCRATCH_DIR */
#include <errno.h>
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

static int warnings, last_number;
static int notes;
static char last_note[DAVO_NOTE_TEXT_SIZE];

int warnmes(Widget parent, int number, const char *text) {
    (void)parent, (void)text;
    ++warnings;
    last_number = number;
    return 0;
}

int env_set_var(const char *name, const char *value) {
    fprintf(stderr, "env_set_var %s=%s\n", name, value);
    return 0;
}

int make_gennote(gennote *note) {
    ++notes;
    snprintf(last_note, sizeof last_note, "%s", note->text);
    return 0;
}

static int (*capture)(int, char **);
static int (*stamp)(int, char **);
static int (*check)(Widget, const char *, const char *, char *);
static int (*journal_notes)(const char *, gennote *, int);

static const Widget parent = (Widget)0x5eed;
static const char kTapeNote[] = "This device does not support the background erase operation.";

static volatile sig_atomic_t reaped;

static void reap_every_child(int signo) {
    (void)signo;
    int saved = errno;
    while (waitpid(-1, NULL, WNOHANG) > 0) ++reaped;
    errno = saved;
}

static void note_interrupt(int signo) { (void)signo; }

static int failed(const char *what) {
    fprintf(stderr, "failed: %s\n", what);
    return 1;
}

static int put(const char *path, const char *text, mode_t mode) {
    FILE *f = fopen(path, "w");
    return f && fputs(text, f) >= 0 && fclose(f) == 0 && chmod(path, mode) == 0 ? 0 : -1;
}

/* A kit root below `scratch` named after the setting, with TET_SUITE_ROOT,
 * PATH and the current directory set for it. */
static int make_kit(const char *scratch, const char *name, char *root, size_t size) {
    snprintf(root, size, "%s/%s", scratch, name);
    const char *dirs[] = {"",      "/common",         "/common/bin",
                          "/tape", "/tape/results",   "/tape/results/0001e",
                          "/drivers", "/drivers/adsc"};
    char path[1100];
    for (size_t i = 0; i < sizeof dirs / sizeof *dirs; ++i) {
        snprintf(path, sizeof path, "%s%s", root, dirs[i]);
        if (mkdir(path, 0755) != 0) return -1;
    }
    const struct {
        const char *name, *text;
        mode_t mode;
    } files[] = {
        {"/common/bin/sysconf",
         "#!/bin/sh\nprintf 'CPU: i486\\nHBA 0: adsc\\n' > \"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n",
         0755},
        {"/common/bin/unc_read", "#!/bin/sh\ncp \"$1\" \"$2\"\n", 0755},
        {"/common/bin/cksum",
         "#!/bin/sh\n"
         "PATH=${PATH#*:}\n"
         "for f; do\n"
         "    object=\"$TET_SUITE_ROOT/drivers${f#/etc/conf/pack.d}\"\n"
         "    [ -r \"$object\" ] || exit 1\n"
         "    set -- $(cksum < \"$object\")\n"
         "    echo \"$1 $2 $f\"\n"
         "done\n",
         0755},
        {"/drivers/adsc/Driver.o", "adsc object, first build\n", 0644},
        {"/tape/results/0001e/journal",
         "0|3.3-lite 13:40:02 19961012|TCC Start\n"
         "70||\"TEST_SCENARIO all: every Tape test\"\n"
         "10|1 /ts/TAPE_PASS_THRU_04/tape_pass_thru_04 13:40:04|TC Start\n"
         "220|1 1 2 13:40:05|UNSUPPORTED\n"
         "10|2 /ts/TAPE_SFB_01/tape_sfb_01 13:40:06|TC Start\n"
         "220|2 1 0 13:40:07|PASS\n",
         0644},
    };
    for (size_t i = 0; i < sizeof files / sizeof *files; ++i) {
        snprintf(path, sizeof path, "%s%s", root, files[i].name);
        if (put(path, files[i].text, files[i].mode) != 0) return -1;
    }
    char search[2048];
    const char *old = getenv("PATH");
    snprintf(search, sizeof search, "%s/common/bin:%s", root, old ? old : "/usr/bin:/bin");
    snprintf(path, sizeof path, "%s/tape", root);
    if (setenv("TET_SUITE_ROOT", root, 1) != 0 || setenv("PATH", search, 1) != 0 || chdir(path) != 0)
        return -1;
    return 0;
}

static int do_capture(char *root) {
    char a0[] = "b_sysfileinfo", a2[] = "STATUS";
    char *argv[] = {a0, root, a2, NULL};
    return capture(3, argv);
}

static int do_check(const char *root) {
    char journal[128];
    warnings = 0;
    last_number = -1;
    return check(parent, root, "tape", journal);
}

/* The suite's cycle in the setting the caller has made; 0 when every call
 * gave what it gives in a host that leaves SIGCHLD alone. */
static int cycle(char *root) {
    if (do_capture(root) != 0) return failed("capture");
    char suite_dir[1100], a0[] = "b_testfileinfo";
    snprintf(suite_dir, sizeof suite_dir, "%s/tape", root);
    char *stamp_argv[] = {a0, suite_dir, NULL};
    stamp(2, stamp_argv);
    if (do_check(root) != 0 || warnings != 0) return failed("check of the stamped suite");

    char object[1100];
    snprintf(object, sizeof object, "%s/drivers/adsc/Driver.o", root);
    if (put(object, "adsc object, rebuilt with another option\n", 0644) != 0) return failed("driver");
    if (do_capture(root) != 0) return failed("capture after the driver changed");
    if (do_check(root) != 11 || warnings != 1 || last_number != 9997)
        return failed("check after the driver changed");

    gennote note;
    memset(&note, 'Z', sizeof note);
    notes = 0;
    if (journal_notes(root, &note, 7) != 0 || notes != 1 || strcmp(last_note, kTapeNote) != 0 ||
        strcmp(note.text, kTapeNote) != 0)
        return failed("tape notes");
    return 0;
}

static int same_action(const struct sigaction *a, const struct sigaction *b) {
    if (a->sa_handler != b->sa_handler || a->sa_flags != b->sa_flags) return 0;
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&a->sa_mask, s) != sigismember(&b->sa_mask, s)) return 0;
    return 1;
}

static int same_mask(const sigset_t *a, const sigset_t *b) {
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(a, s) != sigismember(b, s)) return 0;
    return 1;
}

/* The host's signals as the library must leave them. */
struct host_signals {
    struct sigaction chld, intr, quit;
    sigset_t mask;
};

static int record(struct host_signals *h) {
    return sigaction(SIGCHLD, NULL, &h->chld) || sigaction(SIGINT, NULL, &h->intr) ||
                   sigaction(SIGQUIT, NULL, &h->quit) || sigprocmask(SIG_SETMASK, NULL, &h->mask)
               ? -1
               : 0;
}

enum setting { kIgnored, kReaped, kDefault };

/* A child of the host's that ends at once. */
static pid_t short_child(void) {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    return pid;
}

static int run_setting(const char *scratch, enum setting setting) {
    static const char *names[] = {"ignored", "reaped", "default"};
    char root[1024];
    if (make_kit(scratch, names[setting], root, sizeof root) != 0) return failed("kit root");

    /* The host's own setting, with flags and a mask of its own; SIGUSR1
     * blocked besides, SIGINT caught and SIGQUIT ignored as the host chose. */
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGUSR2);
    action.sa_flags = SA_RESTART | (setting == kReaped ? SA_NOCLDSTOP : 0);
    action.sa_handler = setting == kIgnored ? SIG_IGN : setting == kReaped ? reap_every_child : SIG_DFL;
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR1);
    struct sigaction interrupt, quit;
    memset(&interrupt, 0, sizeof interrupt);
    memset(&quit, 0, sizeof quit);
    interrupt.sa_handler = note_interrupt;
    quit.sa_handler = SIG_IGN;
    if (sigaction(SIGCHLD, &action, NULL) != 0 || sigaction(SIGINT, &interrupt, NULL) != 0 ||
        sigaction(SIGQUIT, &quit, NULL) != 0 || sigprocmask(SIG_SETMASK, &mask, NULL) != 0)
        return failed("setting the host's signals");
    struct host_signals before, after;
    if (record(&before) != 0) return failed("reading the host's signals");

    if (cycle(root) != 0) return 1;

    if (record(&after) != 0) return failed("reading the host's signals");
    if (!same_action(&before.chld, &after.chld)) return failed("the SIGCHLD action changed");
    if (!same_action(&before.intr, &after.intr) || !same_action(&before.quit, &after.quit))
        return failed("the SIGINT or SIGQUIT action changed");
    if (!same_mask(&before.mask, &after.mask)) return failed("the signal mask changed");

    /* The host's own setting still does what it did. */
    pid_t pid = short_child();
    if (pid < 0) return failed("fork");
    if (setting == kIgnored) {
        if (waitpid(pid, NULL, 0) != -1 || errno != ECHILD)
            return failed("an ignoring host's child left a status");
    } else if (setting == kReaped) {
        reaped = 0;
        for (int i = 0; i < 2000 && reaped == 0; ++i) usleep(1000);
        if (reaped != 1) return failed("the host's handler did not reap its child");
    } else {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return failed("a default host's child left no status");
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: sigchld_host LIBRARY SCRATCH_DIR\n");
        return 2;
    }
    void *lib = load_library(argv[1]);
    capture = (int (*)(int, char **))entry(lib, "b_sysfileinfo");
    stamp = (int (*)(int, char **))entry(lib, "b_testfileinfo");
    check = (int (*)(Widget, const char *, const char *, char *))entry(lib, "sysfilechk");
    journal_notes = (int (*)(const char *, gennote *, int))entry(lib, "get_journ_stat");

    static const char *what[] = {"SIGCHLD ignored", "SIGCHLD caught by a reaping handler",
                                 "SIGCHLD at its default"};
    int failures = 0;
    for (int s = kIgnored; s <= kDefault; ++s) {
        fflush(NULL);
        pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            alarm(60);
            exit_child(run_setting(argv[2], (enum setting)s));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const int ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        printf("%s %s\n", ok ? "ok  " : "FAIL", what[s]);
        failures += !ok;
    }
    return failures != 0;
}
