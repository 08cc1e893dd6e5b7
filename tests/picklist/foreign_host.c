/* A Motif front end written in C, as the kit's host application is: it loads
 * the built shared library with dlopen, starts its own Xvfb and drives the
 * pick-list with real XTest input, doing the ordinary things such a host does
 * (closing windows from timers, unmanaging dialogs, chaining pick-lists from
 * callbacks, unloading the library). One scenario per run:
 *
 *   foreign_host LIBRARY SCRATCH_DIR SCENARIO [LOCALE]
 *
 * With LOCALE the host runs in that locale, set up by the toolkit's language
 * procedure (XtSetLanguageProc) from the environment.
 *
 * Exit status 0 when the scenario behaved, 77 when LOCALE cannot be had; a
 * crash or hang fails it. */
#define _GNU_SOURCE
#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "davororuriv.h"

/* ---- The host services: warnmes is recorded ---- */

static int warn_count;
static int warn_number;
static char warn_text[512];

int warnmes(Widget parent, int number, const char *text) {
    (void)parent;
    ++warn_count;
    warn_number = number;
    snprintf(warn_text, sizeof warn_text, "%s", text ? text : "");
    return 0;
}

int env_set_var(const char *name, const char *value) {
    (void)name;
    (void)value;
    return 0;
}

int make_gennote(gennote *note) {
    (void)note;
    return 0;
}

/* ---- The host's session ---- */

static void *library;
static int (*pick)(const char *, Widget, Widget, int, int, char *);
static XtAppContext app;
static Display *dpy;
static Widget top, host_form, field1, field2;
static char catalogue[512];
static int catalogue_code = 'G';
static char ver[1024];
static int failures;

#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                  \
        }                                                                \
    } while (0)

#define REQUIRE(cond)                                                    \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: required: %s\n", __FILE__, __LINE__, #cond); \
            exit(1);                                                     \
        }                                                                \
    } while (0)

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Dispatches events, timers and idle work until cond(arg) holds or `seconds`
 * pass; whether it held. */
static int pump_until(int (*cond)(void *), void *arg, double seconds) {
    double deadline = now() + seconds;
    for (;;) {
        while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
        if (cond && cond(arg)) return 1;
        if (now() >= deadline) return 0;
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 5);
    }
}

static void pump_for(double seconds) { pump_until(NULL, NULL, seconds); }

static void start_server(void) {
    int fds[2];
    REQUIRE(pipe(fds) == 0);
    pid_t pid = fork();
    REQUIRE(pid >= 0);
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], 3);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", "-noreset", (char *)NULL);
        _exit(127);
    }
    close(fds[1]);
    char name[32] = ":";
    size_t n = 1;
    char c;
    while (n < sizeof name - 1 && read(fds[0], &c, 1) == 1 && c != '\n') name[n++] = c;
    name[n] = '\0';
    close(fds[0]);
    REQUIRE(n > 1);
    setenv("DISPLAY", name, 1);
}

static Widget text_field(Widget parent, const char *name, Widget above) {
    return XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, parent, XmNcolumns, 30,
                                   XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment,
                                   above ? XmATTACH_WIDGET : XmATTACH_FORM, XmNtopWidget, above,
                                   NULL);
}

static int realized_viewable(void *w) {
    Widget widget = (Widget)w;
    if (!widget || !XtIsRealized(widget)) return 0;
    XWindowAttributes a;
    return XGetWindowAttributes(XtDisplay(widget), XtWindow(widget), &a) &&
           a.map_state == IsViewable;
}

static void open_session(void) {
    start_server();
    XtToolkitInitialize();
    app = XtCreateApplicationContext();
    int argc = 0;
    dpy = XtOpenDisplay(app, NULL, "foreign_host", "ForeignHost", NULL, 0, &argc, NULL);
    REQUIRE(dpy);
    top = XtVaAppCreateShell("foreign_host", "ForeignHost", applicationShellWidgetClass, dpy,
                             XmNx, 20, XmNy, 20, NULL);
    host_form = XmCreateForm(top, "Host", NULL, 0);
    field1 = text_field(host_form, "Field1", NULL);
    field2 = text_field(host_form, "Field2", field1);
    XtManageChild(host_form);
    XtRealizeWidget(top);
    REQUIRE(pump_until(realized_viewable, top, 10));
}

static void load_library(const char *path) {
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) fprintf(stderr, "dlopen: %s\n", dlerror());
    REQUIRE(library);
    pick = (int (*)(const char *, Widget, Widget, int, int, char *))dlsym(library, "getfileinfo");
    REQUIRE(pick);
}

static void write_catalogue(const char *dir) {
    snprintf(catalogue, sizeof catalogue, "%s/irq.cat", dir);
    FILE *f = fopen(catalogue, "wb");
    REQUIRE(f);
    for (int i = 1; i <= 5; ++i)
        fprintf(f, "G%d:g%d\xB3irq%d\xB3IRQ %d\xB3" "f4\xB3" "f5\r\n", i, i, i, i);
    fclose(f);
}

static void reset_ver(void) { strcpy(ver, "untouched"); }

/* ---- The dialogs, found by name as a host finds them ---- */

static Widget dialog_shell(void) { return XtNameToWidget(host_form, "Form_popup"); }

static Widget dialog_part(const char *name) {
    Widget shell = dialog_shell();
    Widget form = shell ? XtNameToWidget(shell, "Form") : NULL;
    return form ? XtNameToWidget(form, name) : NULL;
}

static int dialog_up(void *unused) {
    (void)unused;
    return realized_viewable(dialog_part("*List"));
}

static int dialog_gone(void *unused) {
    (void)unused;
    return dialog_shell() == NULL;
}

static int sensitive(void *w) { return w && XtIsSensitive((Widget)w); }

static void on_screen(Widget w, int x, int y, int *rx, int *ry) {
    Window child;
    XTranslateCoordinates(dpy, XtWindow(w), DefaultRootWindow(dpy), x, y, rx, ry, &child);
}

static void click_at(int x, int y, int times) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    for (int i = 0; i < times; ++i) {
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    }
    XFlush(dpy);
}

static void click_widget(Widget w) {
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, NULL);
    int x, y;
    on_screen(w, width / 2, height / 2, &x, &y);
    click_at(x, y, 1);
}

static void click_row(int position) {
    Widget list = dialog_part("*List");
    Position x, y;
    Dimension w, h;
    REQUIRE(XmListPosToBounds(list, position, &x, &y, &w, &h));
    int rx, ry;
    on_screen(list, x + w / 2, y + h / 2, &rx, &ry);
    click_at(rx, ry, 1);
}

static void press(KeySym sym) {
    KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
}

static void focus_dialog(void) {
    XSetInputFocus(dpy, XtWindow(dialog_shell()), RevertToParent, CurrentTime);
    XSync(dpy, False);
    pump_for(0.05);
}

static int open_pick(Widget retwid, int mode) {
    int result = pick(catalogue, host_form, retwid, catalogue_code, mode, ver);
    if (result == 0) REQUIRE(pump_until(dialog_up, NULL, 10));
    pump_for(0.05);
    return result;
}

/* Selects a row with the pointer and presses Ok. */
static void choose_row(int position) {
    click_row(position);
    REQUIRE(pump_until(sensitive, dialog_part("Ok"), 5));
    pump_for(0.05);
    click_widget(dialog_part("Ok"));
}

static int text_is(Widget field, const char *expected) {
    char *value = XmIsText(field) ? XmTextGetString(field) : XmTextFieldGetString(field);
    int same = value && strcmp(value, expected) == 0;
    if (!same) fprintf(stderr, "%s holds '%s', expected '%s'\n", XtName(field), value, expected);
    XtFree(value);
    return same;
}

static void set_text(Widget field, const char *text) { XmTextFieldSetString(field, (char *)text); }

/* A full pick after whatever the scenario did: the library still works. */
static void pick_again_works(void) {
    set_text(field2, "");
    reset_ver();
    REQUIRE(open_pick(field2, 2) == 0);
    CHECK(!XtIsSensitive(dialog_part("Ok")));
    choose_row(4);
    CHECK(pump_until(dialog_gone, NULL, 5));
    CHECK(text_is(field2, "IRQ 4"));
    CHECK(strcmp(ver, "irq4") == 0);
}

/* ---- Scenarios ---- */

/* The return field lives in a window of its own, which the host closes from
 * a timer while the dialog is up; the user then picks as usual. */
static Widget other_window;

static void CloseOtherWindowCB(XtPointer unused, XtIntervalId *id) {
    (void)unused;
    (void)id;
    XtDestroyWidget(other_window);
    other_window = NULL;
}

static int return_widget_destroyed(void) {
    other_window = XtVaAppCreateShell("other", "Other", topLevelShellWidgetClass, dpy, XmNx, 400,
                                      XmNy, 20, NULL);
    Widget form = XmCreateForm(other_window, "OtherForm", NULL, 0);
    Widget field = text_field(form, "OtherField", NULL);
    XtManageChild(form);
    XtRealizeWidget(other_window);
    REQUIRE(pump_until(realized_viewable, other_window, 10));

    reset_ver();
    REQUIRE(open_pick(field, 2) == 0);
    XtAppAddTimeOut(app, 20, CloseOtherWindowCB, NULL);
    pump_for(0.2);
    REQUIRE(other_window == NULL);
    choose_row(2);
    CHECK(pump_until(dialog_gone, NULL, 5));
    CHECK(strcmp(ver, "untouched") == 0);

    /* The same with a double-click, the default action. */
    Widget shell = XtVaAppCreateShell("other", "Other", topLevelShellWidgetClass, dpy, NULL);
    other_window = shell;
    field = text_field(XmCreateForm(shell, "OtherForm", NULL, 0), "OtherField", NULL);
    XtManageChild(XtParent(field));
    XtRealizeWidget(shell);
    REQUIRE(pump_until(realized_viewable, shell, 10));
    REQUIRE(open_pick(field, 0) == 0);
    XtAppAddTimeOut(app, 20, CloseOtherWindowCB, NULL);
    pump_for(0.2);
    click_row(3);
    pump_for(0.05);
    usleep(300 * 1000);
    pump_for(0.05);
    Widget list = dialog_part("*List");
    Position x, y;
    Dimension w, h;
    REQUIRE(XmListPosToBounds(list, 3, &x, &y, &w, &h));
    int rx, ry;
    on_screen(list, x + w / 2, y + h / 2, &rx, &ry);
    click_at(rx, ry, 2);
    CHECK(pump_until(dialog_gone, NULL, 5));

    pick_again_works();
    return 0;
}

/* The host takes the dialog down itself, outside event dispatch. */
enum how_closed { UNMANAGE_FROM_TIMER, CANCEL_CALLBACKS_FROM_TIMER, UNMANAGE_DIRECTLY };

static void TakeDownCB(XtPointer how, XtIntervalId *id) {
    (void)id;
    Widget form = XtNameToWidget(dialog_shell(), "Form");
    if ((enum how_closed)(long)how == CANCEL_CALLBACKS_FROM_TIMER)
        XtCallCallbacks(dialog_part("Cancel"), XmNactivateCallback, NULL);
    else
        XtUnmanageChild(form);
}

static int taken_down_by_host(void) {
    const enum how_closed ways[] = {UNMANAGE_FROM_TIMER, CANCEL_CALLBACKS_FROM_TIMER,
                                    UNMANAGE_DIRECTLY};
    for (size_t i = 0; i < sizeof ways / sizeof ways[0]; ++i) {
        set_text(field1, "");
        reset_ver();
        REQUIRE(open_pick(field1, 2) == 0);
        click_row(2);
        REQUIRE(pump_until(sensitive, dialog_part("Ok"), 5));
        if (ways[i] == UNMANAGE_DIRECTLY)
            XtUnmanageChild(XtNameToWidget(dialog_shell(), "Form"));
        else
            XtAppAddTimeOut(app, 10, TakeDownCB, (XtPointer)(long)ways[i]);
        CHECK(pump_until(dialog_gone, NULL, 5));
        CHECK(text_is(field1, ""));
        CHECK(strcmp(ver, "untouched") == 0);
        pick_again_works();
    }
    return 0;
}

/* The destroy callbacks on a widget whose code lies in the library. */
static int library_destroy_callbacks(Widget w) {
    Dl_info lib, cb;
    REQUIRE(dladdr((void *)pick, &lib));
    XtCallbackList list = NULL;
    XtVaGetValues(w, XmNdestroyCallback, &list, NULL);
    int n = 0;
    for (int i = 0; list && list[i].callback; ++i)
        if (dladdr((void *)list[i].callback, &cb) && cb.dli_fbase == lib.dli_fbase) ++n;
    return n;
}

/* The host unloads the library once its pick-list is closed, and later
 * closes its display and ends. */
static int unload_then_close_display(void) {
    REQUIRE(open_pick(field1, 0) == 0);
    CHECK(library_destroy_callbacks(field1) == 1);
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, 5));
    pump_for(0.1);
    /* Nothing of the dialog stays registered on the host's field. */
    CHECK(library_destroy_callbacks(field1) == 0);
    REQUIRE(dlclose(library) == 0);
    library = NULL;
    /* Whatever of the library Xt still knows of runs now. */
    XtDestroyWidget(top);
    pump_for(0.1);
    XtCloseDisplay(dpy);
    XtDestroyApplicationContext(app);
    dpy = NULL;
    return failures;
}

/* A form that takes the operator from field to field: the first field's
 * value-changed callback opens the pick-list of the next one. */
static int chained_opens;

static void NextFieldCB(Widget w, XtPointer next, XtPointer call) {
    (void)w;
    (void)call;
    ++chained_opens;
    if (pick(catalogue, host_form, (Widget)next, 'G', 0, ver) != 0) ++failures;
}

static int chained(void *unused) {
    (void)unused;
    return chained_opens > 0;
}

static int next_list_from_value_changed(void) {
    for (int by_keys = 0; by_keys < 2; ++by_keys) {
        set_text(field1, "");
        set_text(field2, "");
        reset_ver();
        chained_opens = 0;
        REQUIRE(open_pick(field1, 2) == 0);
        XtAddCallback(field1, XmNvalueChangedCallback, NextFieldCB, field2);
        if (by_keys) {
            /* Down selects item 2; Return runs the default action and then
             * the default button Ok as well. */
            focus_dialog();
            press(XK_Down);
            REQUIRE(pump_until(sensitive, dialog_part("Ok"), 5));
            press(XK_Return);
        } else {
            choose_row(2);
        }
        REQUIRE(pump_until(chained, NULL, 5));
        pump_for(0.3);
        CHECK(chained_opens == 1);
        XtRemoveCallback(field1, XmNvalueChangedCallback, NextFieldCB, field2);
        CHECK(text_is(field1, "IRQ 2"));
        CHECK(strcmp(ver, "irq2") == 0);
        /* The second list is a first one: it is up, has the keyboard focus
         * and its own items, and its pick arrives in the second field. */
        CHECK(dialog_up(NULL));
        Widget form = XtNameToWidget(dialog_shell(), "Form");
        CHECK(XmGetFocusWidget(form) == dialog_part("*List"));
        int count = 0;
        XtVaGetValues(dialog_part("*List"), XmNitemCount, &count, NULL);
        CHECK(count == 5);
        CHECK(!XtIsSensitive(dialog_part("Ok")));
        choose_row(3);
        CHECK(pump_until(dialog_gone, NULL, 5));
        CHECK(text_is(field2, "irq3"));
        CHECK(text_is(field1, "IRQ 2"));
        CHECK(XmGetFocusWidget(host_form) == field2);
    }
    return 0;
}

/* Return in the list before anything was selected chooses nothing. */
static int return_before_selection(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();
    press(XK_Return);
    pump_for(0.3);
    CHECK(dialog_up(NULL));
    CHECK(!XtIsSensitive(dialog_part("Ok")));
    CHECK(text_is(field1, ""));
    CHECK(strcmp(ver, "untouched") == 0);
    press(XK_Down);
    REQUIRE(pump_until(sensitive, dialog_part("Ok"), 5));
    press(XK_Return);
    CHECK(pump_until(dialog_gone, NULL, 5));
    CHECK(text_is(field1, "IRQ 2"));
    CHECK(strcmp(ver, "irq2") == 0);
    return 0;
}

/* Only a regular file is a catalogue; nothing else may block or open a list. */
static int catalogue_not_regular(const char *dir) {
    char fifo[512];
    snprintf(fifo, sizeof fifo, "%s/fifo.cat", dir);
    REQUIRE(mkfifo(fifo, 0600) == 0);
    const char *paths[] = {dir, fifo, "/dev/null"};
    /* A FIFO that blocks the open ends the run here rather than hanging. */
    alarm(20);
    for (size_t i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
        set_text(field1, "kept");
        reset_ver();
        warn_count = 0;
        double t0 = now();
        CHECK(pick(paths[i], host_form, field1, 'G', 2, ver) == -1);
        CHECK(now() - t0 < 1.0);
        CHECK(warn_count == 1);
        CHECK(warn_number == 9995);
        CHECK(strcmp(warn_text, paths[i]) == 0);
        pump_for(0.05);
        CHECK(dialog_shell() == NULL);
        CHECK(text_is(field1, "kept"));
        CHECK(strcmp(ver, "untouched") == 0);
    }
    alarm(0);
    pick_again_works();
    return 0;
}

/* Catalogues are ISO 8859-1; the host's fields read text in the locale's
 * own encoding. Every letter of the chosen record reaches a text field and
 * a text widget, while ver receives the catalogue's bytes, and the list
 * shows those bytes in its fixed font. */
static const char kFirmName[] = "M\xFCller GmbH (\xDC/\xDF)";
static const char kFirmShown[] = "Sch\xF6n & S\xF6hne";

static const struct {
    const char *codeset;
    const char *name, *shown;
} kInLocale[] = {
    {"ANSI_X3.4-1968", kFirmName, kFirmShown},
    {"ISO-8859-1", kFirmName, kFirmShown},
    {"UTF-8", "M\xC3\xBCller GmbH (\xC3\x9C/\xC3\x9F)", "Sch\xC3\xB6n & S\xC3\xB6hne"},
    {"EUC-JP", "M\x8F\xAB\xE4ller GmbH (\x8F\xAA\xE4/\x8F\xA9\xCE)",
     "Sch\x8F\xAB\xD3n & S\x8F\xAB\xD3hne"},
    /* KOI8-R has none of these letters. */
    {"KOI8-R", "M?ller GmbH (?/?)", "Sch?n & S?hne"},
};

/* The list draws each byte of `label` in the 7 pixels of a character of
 * its fixed font: none is dropped, none drawn in the toolkit's font. */
static void list_draws_every_byte(int position, const char *label) {
    XmStringTable items = NULL;
    XmFontList fonts = NULL;
    XtVaGetValues(dialog_part("*List"), XmNitems, &items, XmNfontList, &fonts, NULL);
    REQUIRE(items && fonts);
    CHECK(XmStringWidth(fonts, items[position - 1]) == 7 * (Dimension)strlen(label));
}

static int letters_reach_the_field(const char *dir) {
    const char *codeset = nl_langinfo(CODESET);
    size_t row = 0;
    while (row < sizeof kInLocale / sizeof kInLocale[0] &&
           strcmp(kInLocale[row].codeset, codeset) != 0)
        ++row;
    if (row == sizeof kInLocale / sizeof kInLocale[0]) {
        fprintf(stderr, "no expected text for the character set %s\n", codeset);
        return 1;
    }
    snprintf(catalogue, sizeof catalogue, "%s/lan.cat", dir);
    FILE *f = fopen(catalogue, "wb");
    REQUIRE(f);
    fprintf(f, "L1\xB3%s\xB3%s\r\nL2\xB3plain\xB3Plain\r\n", kFirmName, kFirmShown);
    fclose(f);
    catalogue_code = '2';
    Widget text = XtVaCreateManagedWidget(
        "Text", xmTextWidgetClass, host_form, XmNcolumns, 30, XmNleftAttachment, XmATTACH_FORM,
        XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, field2, NULL);

    /* Choice mode 2: the text shown goes into the field, F2 into ver. */
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    list_draws_every_byte(1, kFirmShown);
    choose_row(1);
    CHECK(pump_until(dialog_gone, NULL, 5));
    CHECK(text_is(field1, kInLocale[row].shown));
    CHECK(strcmp(ver, kFirmName) == 0);

    /* Choice mode 0: F2 goes into a text widget. */
    reset_ver();
    REQUIRE(open_pick(text, 0) == 0);
    choose_row(1);
    CHECK(pump_until(dialog_gone, NULL, 5));
    CHECK(text_is(text, kInLocale[row].name));
    CHECK(strcmp(ver, "untouched") == 0);

    /* Plain ASCII is the same in every locale. */
    REQUIRE(open_pick(field2, 0) == 0);
    choose_row(2);
    CHECK(pump_until(dialog_gone, NULL, 5));
    CHECK(text_is(field2, "plain"));
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: foreign_host LIBRARY SCRATCH_DIR SCENARIO [LOCALE]\n");
        return 2;
    }
    const char *scenario = argv[3];
    if (argc == 5) {
        setenv("LC_ALL", argv[4], 1);
        XtSetLanguageProc(NULL, NULL, NULL);
    }
    open_session();
    if (argc == 5 && strcmp(setlocale(LC_CTYPE, NULL), argv[4]) != 0) {
        printf("skipped: the C library or Xlib has no locale %s\n", argv[4]);
        return 77;
    }
    load_library(argv[1]);
    write_catalogue(argv[2]);
    int rc;
    if (strcmp(scenario, "return_widget_destroyed") == 0)
        rc = return_widget_destroyed();
    else if (strcmp(scenario, "taken_down_by_host") == 0)
        rc = taken_down_by_host();
    else if (strcmp(scenario, "unload_then_close_display") == 0)
        return unload_then_close_display() ? 1 : 0;
    else if (strcmp(scenario, "next_list_from_value_changed") == 0)
        rc = next_list_from_value_changed();
    else if (strcmp(scenario, "return_before_selection") == 0)
        rc = return_before_selection();
    else if (strcmp(scenario, "catalogue_not_regular") == 0)
        rc = catalogue_not_regular(argv[2]);
    else if (strcmp(scenario, "letters_reach_the_field") == 0)
        rc = letters_reach_the_field(argv[2]);
    else {
        fprintf(stderr, "no scenario %s\n", scenario);
        return 2;
    }
    XtDestroyWidget(top);
    pump_for(0.05);
    XtCloseDisplay(dpy);
    XtDestroyApplicationContext(app);
    return rc != 0 || failures != 0;
}
