/*
 * davororuriv: the library that the certification kit's front end (the host
 * application) loads into its own process.
 *
 * All results are ints: 0 is success, small positive numbers are failures as
 * stated per function. Buffers passed in belong to the caller and must have
 * the sizes given here. A null pointer where a string or a buffer is expected
 * gives the function's failure result and touches nothing. Nothing is thread-safe: every call comes from the
 * host's one GUI thread.
 */
#ifndef DAVORORURIV_H
#define DAVORORURIV_H

#include <X11/Intrinsic.h> /* Widget */

#if defined(__GNUC__)
#define DAVO_API __attribute__((visibility("default")))
#else
#define DAVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Room of a general note's text, terminating NUL included. */
#define DAVO_NOTE_TEXT_SIZE 61

/*
 * The host's general-note record. The library reads and writes only `text`;
 * a host with a larger record embeds this one as its first member.
 */
typedef struct gennote {
    char text[DAVO_NOTE_TEXT_SIZE];
} gennote;

/* ---- Services the host application must provide (resolved at load) ---- */

/* Shows message `number` to the user (0: `text` is the whole message;
 * otherwise the text is what GetMessage builds from number and text). */
int warnmes(Widget parent, int number, const char *text);
/* Sets a variable of the host's command environment. */
int env_set_var(const char *name, const char *value);
/* Files a note; 0 to go on, nonzero makes get_journ_stat stop with 1. */
int make_gennote(gennote *note);

/* ---- Exported functions ---- */

/* Writes the text of message `number` into `buffer` (95 bytes for texts
 * without an argument, 47 plus strlen(arg) for 2, 13, 9995 and 9996).
 * `arg` is read only for 2, 13, 9995, 9996 and 9998; a null `arg` reads as
 * "". Returns 0 (also for a null `buffer`, which is left alone). */
DAVO_API int GetMessage(char *buffer, int number, const char *arg);

/* Size in bytes of the open file `fd`; ends the process with status 5 when
 * the size cannot be found. The result is an int, as the kit has always
 * declared it: for a file of 2 GiB or more it is the size cut to 32 bits.
 * The library itself sizes files in 64 bits. */
DAVO_API int filelength(int fd);

/* Reads the run status record ("P", "F", "N/T" or empty) of `suite` into
 * `status` (at least 3 bytes, not NUL-terminated; bytes beyond the record are
 * left as they were). Returns 0, or 1 when there is no readable record. */
DAVO_API int getrunstat(const char *root, const char *suite, char *status);

/* Seals the report file named by AREVFILE into "$AREVFILE.arv" and removes
 * the configuration snapshots of all seven suites below `root`. Returns 0, or
 * 1 after message 9999 when the report cannot be sealed. */
DAVO_API int setfileinfo(Widget parent, const char *root);

/* Unseals "$AREVFILE.tmp" into "$AREVFILE.inf". Returns 0, or 1. */
DAVO_API int newfileinfo(void);

/* Checks whether the results of `suite` may be taken over. `journal` (at
 * least 128 bytes) receives the journal path once the journal is found.
 * Returns 0 (take over), or 3 to 11 after a message; 3 when there is no
 * journal, which is also the answer for a journal that is no regular file. */
DAVO_API int sysfilechk(Widget parent, const char *root, const char *suite, char *journal);

/* Derives general notes from the journal of the manual (4) or tape (7)
 * suite. Returns 0 when the journal was examined, else 1 (also, with nothing
 * run, for a journal that is no regular file). */
DAVO_API int get_journ_stat(const char *root, gennote *note, int suite_number);

/* Opens the modal pick-list of the records of `type` in catalogue `path`.
 * The choice goes into `retwid`'s XmNvalue and, in choice mode 2 for types
 * other than '1', into `ver` (at least 528 bytes). Returns 0 when the dialog
 * is open, -1 when the catalogue cannot be opened or the list cannot be
 * filled (after the message). */
DAVO_API int getfileinfo(const char *path, Widget parent, Widget retwid, int type, int flag,
                         char *ver);

/* ---- Builtins: argv[0] is the command name; the count is not read ----
 * A vector that ends (a null entry, argv[0] included) before the arguments
 * a builtin reads is refused with its failure result. */

/* argv[1] suite root, argv[2] suite, argv[3] status code. 0, or 1. */
DAVO_API int b_setrunstat(int argc, char **argv);
/* argv[1] suite root, argv[2] status variable name. 0, or 1 with the
 * variable set to "1", "2", "4" or "5". */
DAVO_API int b_sysfileinfo(int argc, char **argv);
/* argv[1] suite directory (also the current directory). Always 0. */
DAVO_API int b_testfileinfo(int argc, char **argv);

/* ---- Exported data ---- */

DAVO_API extern unsigned char key[32];  /* the codec's working key */
DAVO_API extern unsigned char tag;      /* trailer length of the last sealed file */
DAVO_API extern unsigned char ident[5]; /* the signature and a zero byte */
DAVO_API extern char st1[128];          /* unused, kept for the ABI */
DAVO_API extern char st2[128];          /* "AREVFILE" */
DAVO_API extern char *envstr;           /* the value of AREVFILE */

#ifdef __cplusplus
}
#endif

#endif /* DAVORORURIV_H */
