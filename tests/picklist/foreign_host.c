/* A Motif front end written in C, as the kit's host application is: it loads
 * the built shared library with dlopen, starts its own Xvfb and drives the
 * pick-list with real XTest input, doing the ordinary things such a host does
 * (closing windows from timers, unmanaging dialogs, chaining pick-lists from
 * callbacks, unloading the library), under a site's resources and under a
 * real window manager. One scenario per run:
 *
 *   foreign_host LIBRARY SCRATCH_DIR SCENARIO [ARGUMENT]
 *
 * ARGUMENT names the site resource of the scenario site_resource, the
 * site's resource file of the scenario site_file, the window manager of the
 * wm_ scenarios, and the locale of the scenario letters_reach_the_field, in
 * which the host runs, set up by the toolkit's language procedure
 * (XtSetLanguageProc) from the environment.
 * Exit status 0 when the scenario behaved, 77 when it cannot run here (the
 * reason is printed); a crash or hang fails it. */
#define _GNU_SOURCE
#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <X11/StringDefs.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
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
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "davororuriv.h"

/* ---- The host services: warnmes is recorded ---- */

static int warn_count;
static int warn_number;
static char warn_text[512];

/* Not static, so the loaded library can bind to it. The text is copied because the caller's string
   may not last beyond the call; anything past 511 characters is cut off, and a null text is
   recorded as an empty string. */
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
static const char *scratch_dir;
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

/* The monotonic clock does not jump when the system time is set, so deadlines built on it keep
   their length. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The longest wait for what must come: far above what a loaded machine
 * takes, since each wait ends when its event comes. */
static const double kMustCome = 60;

/* Dispatches events, timers and idle work until cond(arg) holds or `seconds`
 * pass; whether it held. */
static int pump_until(int (*cond)(void *), void *arg, double seconds) {
    double deadline = now() + seconds;
    for (;;) {
        while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
        /* Tested only after the queue has been drained, so the condition sees the effect of every
           event already received. It is also tested before the deadline, so a condition that comes
           true at the last moment still counts. */
        if (cond && cond(arg)) return 1;
        if (now() >= deadline) return 0;
        /* Sleep until the server sends something, but for 5 ms at most: Xt timers do not make the
           connection readable, so a longer wait would delay them. */
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 5);
    }
}

/* Without a condition only the deadline ends the loop. Scenarios use this to let work settle, or
   to show that something does not happen. */
static void pump_for(double seconds) { pump_until(NULL, NULL, seconds); }

static const char *screen_size = "1024x768x24";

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
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen_size, "-nolisten",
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
    /* A null widget counts as not viewable, which dialog_up relies on while no dialog exists. The
       realized test comes first because an unrealized widget has no window to ask about. */
    if (!widget || !XtIsRealized(widget)) return 0;
    XWindowAttributes a;
    return XGetWindowAttributes(XtDisplay(widget), XtWindow(widget), &a) &&
           a.map_state == IsViewable;
}

static void open_session(void) {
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
    /* A window manager that has only just started may drop the first map. */
    const double deadline = now() + kMustCome;
    while (!pump_until(realized_viewable, top, 3) && now() < deadline) XtMapWidget(top);
    REQUIRE(realized_viewable(top));
}

static void load_library(const char *path) {
    /* RTLD_NOW resolves every function at load time, so a missing host service fails here with a
       message and not in the middle of a scenario. */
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
    /* Row 2 reads G2:g2, irq2, IRQ 2, f4 and f5, separated by the byte B3. The literal is split
       before f4 and f5 because f is a hex digit and would otherwise be taken into the escape. The
       chained scenario counts on exactly five rows. */
    for (int i = 1; i <= 5; ++i)
        fprintf(f, "G%d:g%d\xB3irq%d\xB3IRQ %d\xB3" "f4\xB3" "f5\r\n", i, i, i, i);
    fclose(f);
}

/* A marker rather than an empty string, so that a buffer that was cleared can be told from one
   that was left alone. */
static void reset_ver(void) { strcpy(ver, "untouched"); }

/* ---- The dialogs, found by name as a host finds them ---- */

static Widget dialog_shell(void) { return XtNameToWidget(host_form, "Form_popup"); }

static Widget dialog_part(const char *name) {
    Widget shell = dialog_shell();
    Widget form = shell ? XtNameToWidget(shell, "Form") : NULL;
    /* The search starts at the form, so "Ok" matches a direct child only, while a leading asterisk
       as in "*List" matches at any depth. The result is null when no dialog exists. */
    return form ? XtNameToWidget(form, name) : NULL;
}

static int dialog_up(void *unused) {
    (void)unused;
    return realized_viewable(dialog_part("*List"));
}

static int dialog_gone(void *unused) {
    (void)unused;
    /* Stricter than being off the screen: a shell that is only unmapped is still found by name, so
       this holds only once the widget has been destroyed. */
    return dialog_shell() == NULL;
}

static int sensitive(void *w) { return w && XtIsSensitive((Widget)w); }

/* XTest moves the pointer in screen coordinates, while widget geometry is relative to the widget's
   own window. */
static void on_screen(Widget w, int x, int y, int *rx, int *ry) {
    Window child;
    XTranslateCoordinates(dpy, XtWindow(w), DefaultRootWindow(dpy), x, y, rx, ry, &child);
}

static void click_at(int x, int y, int times) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    /* The presses follow each other without a pause, so two of them fall within the multi-click
       time and arrive as a double-click. Nothing is handled until the caller pumps events. */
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

static void click_row_times(int position, int times) {
    Widget list = dialog_part("*List");
    Position x, y;
    Dimension w, h;
    REQUIRE(XmListPosToBounds(list, position, &x, &y, &w, &h));
    int rx, ry;
    on_screen(list, x + w / 2, y + h / 2, &rx, &ry);
    click_at(rx, ry, times);
}

static void click_row(int position) { click_row_times(position, 1); }

static void press(KeySym sym) {
    KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
}

static void focus_dialog(void) {
    /* No window manager runs on this server, so nobody else gives the dialog the keyboard. The
       sync makes the server act on the request, and the pump lets Xt handle the resulting focus
       event before any key is sent. */
    XSetInputFocus(dpy, XtWindow(dialog_shell()), RevertToParent, CurrentTime);
    XSync(dpy, False);
    pump_for(0.05);
}

static int open_pick(Widget retwid, int mode) {
    int result = pick(catalogue, host_form, retwid, catalogue_code, mode, ver);
    if (result == 0) REQUIRE(pump_until(dialog_up, NULL, kMustCome));
    pump_for(0.05);
    return result;
}

/* Selects a row with the pointer and presses Ok. */
static void choose_row(int position) {
    click_row(position);
    REQUIRE(pump_until(sensitive, dialog_part("Ok"), kMustCome));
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

/* Selects a row, presses Ok and finds `expected` in field1. */
static void choose_into_field1(int position, const char *expected) {
    choose_row(position);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, expected));
}

static void set_text(Widget field, const char *text) { XmTextFieldSetString(field, (char *)text); }

/* A full pick after whatever the scenario did: the library still works. */
static void pick_again_works(void) {
    set_text(field2, "");
    reset_ver();
    REQUIRE(open_pick(field2, 2) == 0);
    CHECK(!XtIsSensitive(dialog_part("Ok")));
    choose_row(4);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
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
    /* Clearing the pointer lets the scenario confirm that the timer has really fired. */
    other_window = NULL;
}

/* A return field in a window of its own, up on the screen. */
static Widget field_in_other_window(void) {
    other_window = XtVaAppCreateShell("other", "Other", topLevelShellWidgetClass, dpy, XmNx, 400,
                                      XmNy, 20, NULL);
    Widget form = XmCreateForm(other_window, "OtherForm", NULL, 0);
    Widget field = text_field(form, "OtherField", NULL);
    XtManageChild(form);
    XtRealizeWidget(other_window);
    REQUIRE(pump_until(realized_viewable, other_window, kMustCome));
    return field;
}

/* The host runs the list's default action itself, from its own timer, and
 * its popdown callback on the dialog's shell closes the window of the
 * return field: nothing is written, into the field (gone by then) or
 * anywhere else, and nothing crashes. */
static int field_changed;

static void NoteFieldChangedCB(Widget w, XtPointer data, XtPointer call) {
    (void)w, (void)data, (void)call;
    field_changed = 1;
}

static void CloseOtherWindowOnPopdownCB(Widget w, XtPointer data, XtPointer call) {
    (void)w, (void)data, (void)call;
    CloseOtherWindowCB(NULL, NULL);
}

static void RunDefaultActionCB(XtPointer position, XtIntervalId *id) {
    (void)id;
    XmListCallbackStruct call;
    memset(&call, 0, sizeof call);
    call.reason = XmCR_DEFAULT_ACTION;
    call.item_position = (int)(long)position;
    XtCallCallbacks(dialog_part("*List"), XmNdefaultActionCallback, &call);
}

static void default_action_run_by_host(void) {
    Widget field = field_in_other_window();
    field_changed = 0;
    XtAddCallback(field, XmNvalueChangedCallback, NoteFieldChangedCB, NULL);
    reset_ver();
    REQUIRE(open_pick(field, 0) == 0);
    XtAddCallback(dialog_shell(), XmNpopdownCallback, CloseOtherWindowOnPopdownCB, NULL);
    click_row(3);
    REQUIRE(pump_until(sensitive, dialog_part("Ok"), kMustCome));
    XtAppAddTimeOut(app, 10, RunDefaultActionCB, (XtPointer)3L);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(other_window == NULL);
    CHECK(!field_changed);
    CHECK(strcmp(ver, "untouched") == 0);
}

static int return_widget_destroyed(void) {
    Widget field = field_in_other_window();
    reset_ver();
    REQUIRE(open_pick(field, 2) == 0);
    XtAppAddTimeOut(app, 20, CloseOtherWindowCB, NULL);
    pump_for(0.2);
    REQUIRE(other_window == NULL);
    choose_row(2);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(strcmp(ver, "untouched") == 0);

    /* The same with a double-click, the default action. */
    field = field_in_other_window();
    REQUIRE(open_pick(field, 0) == 0);
    XtAppAddTimeOut(app, 20, CloseOtherWindowCB, NULL);
    pump_for(0.2);
    click_row(3);
    pump_for(0.05);
    usleep(300 * 1000);
    pump_for(0.05);
    click_row_times(3, 2);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));

    default_action_run_by_host();
    pick_again_works();
    return 0;
}

/* The host takes the dialog down itself, outside event dispatch; in the
 * last two ways it then brings its windows up to date before it goes on,
 * dispatching the X events alone while the timers wait. */
enum how_closed { UNMANAGE_FROM_TIMER, CANCEL_CALLBACKS_FROM_TIMER, UNMANAGE_DIRECTLY,
                  POPDOWN_FROM_TIMER, UNMANAGE_THEN_X_EVENTS, POPDOWN_THEN_X_EVENTS };

/* Whether the dialog came back on the screen while the host dispatched its
 * X events after taking it down. */
static int came_back;

static void dispatch_x_events_only(void) {
    XSync(dpy, False);
    while (XtAppPending(app) & XtIMXEvent) XtAppProcessEvent(app, XtIMXEvent);
}

static void TakeDownCB(XtPointer how, XtIntervalId *id) {
    (void)id;
    const enum how_closed way = (enum how_closed)(long)how;
    Widget shell = dialog_shell();
    Widget form = XtNameToWidget(shell, "Form");
    if (way == CANCEL_CALLBACKS_FROM_TIMER)
        XtCallCallbacks(dialog_part("Cancel"), XmNactivateCallback, NULL);
    else if (way == POPDOWN_FROM_TIMER || way == POPDOWN_THEN_X_EVENTS)
        XtPopdown(shell);
    else
        XtUnmanageChild(form);
    if (way != UNMANAGE_THEN_X_EVENTS && way != POPDOWN_THEN_X_EVENTS) return;
    /* The unmap and the focus leaving the dialog are dispatched; a map sent
     * in answer would be done by the second sync. */
    dispatch_x_events_only();
    dispatch_x_events_only();
    came_back = realized_viewable(shell);
}

static int taken_down_by_host(void) {
    const enum how_closed ways[] = {UNMANAGE_FROM_TIMER, CANCEL_CALLBACKS_FROM_TIMER,
                                    UNMANAGE_DIRECTLY, POPDOWN_FROM_TIMER,
                                    UNMANAGE_THEN_X_EVENTS, POPDOWN_THEN_X_EVENTS};
    for (size_t i = 0; i < sizeof ways / sizeof ways[0]; ++i) {
        set_text(field1, "");
        reset_ver();
        REQUIRE(open_pick(field1, 2) == 0);
        focus_dialog();
        click_row(2);
        REQUIRE(pump_until(sensitive, dialog_part("Ok"), kMustCome));
        came_back = 0;
        if (ways[i] == UNMANAGE_DIRECTLY)
            XtUnmanageChild(XtNameToWidget(dialog_shell(), "Form"));
        else
            XtAppAddTimeOut(app, 10, TakeDownCB, (XtPointer)(long)ways[i]);
        CHECK(pump_until(dialog_gone, NULL, kMustCome));
        if (came_back) fprintf(stderr, "way %zu: the dialog came back on the screen\n", i);
        CHECK(!came_back);
        CHECK(text_is(field1, ""));
        CHECK(strcmp(ver, "untouched") == 0);
        pick_again_works();
    }
    return 0;
}

/* The host runs the buttons' callbacks itself, from its own timer: Ok over
 * an empty list chooses nothing, and Cancel's run after Ok's changes
 * nothing more, not even where the keyboard is. */
enum host_run { OK_OVER_EMPTY_LIST, OK_THEN_CANCEL };

static void RunButtonsCB(XtPointer what, XtIntervalId *id) {
    (void)id;
    Widget ok = dialog_part("Ok"), cancel = dialog_part("Cancel");
    XtCallCallbacks(ok, XmNactivateCallback, NULL);
    if ((enum host_run)(long)what != OK_THEN_CANCEL) return;
    XmProcessTraversal(field2, XmTRAVERSE_CURRENT);
    XtCallCallbacks(cancel, XmNactivateCallback, NULL);
}

static int focus_widget_is(void *w) { return XmGetFocusWidget(host_form) == (Widget)w; }

static int host_runs_callbacks(void) {
    set_text(field1, "kept");
    set_text(field2, "");
    reset_ver();
    catalogue_code = 'E';
    REQUIRE(open_pick(field1, 2) == 0);
    int count = -1;
    XtVaGetValues(dialog_part("*List"), XmNitemCount, &count, NULL);
    CHECK(count == 0);
    XtAppAddTimeOut(app, 10, RunButtonsCB, (XtPointer)(long)OK_OVER_EMPTY_LIST);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "kept"));
    CHECK(strcmp(ver, "untouched") == 0);
    CHECK(warn_count == 0);

    catalogue_code = 'G';
    REQUIRE(open_pick(field1, 2) == 0);
    click_row(2);
    REQUIRE(pump_until(sensitive, dialog_part("Ok"), kMustCome));
    XtAppAddTimeOut(app, 10, RunButtonsCB, (XtPointer)(long)OK_THEN_CANCEL);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "IRQ 2"));
    CHECK(strcmp(ver, "irq2") == 0);
    CHECK(text_is(field2, ""));
    CHECK(pump_until(focus_widget_is, field2, kMustCome));
    pick_again_works();
    return 0;
}

/* Another client destroys the host's window; the host, whose error handler
 * goes on after an error, opens a pick-list over it all the same. The
 * dialog, which finds no frame around a window that is gone, comes up and
 * the pick arrives. */
static int x_errors_seen;

static int CountXErrorEH(Display *d, XErrorEvent *e) {
    (void)d;
    (void)e;
    ++x_errors_seen;
    return 0;
}

static int host_window_destroyed(void) {
    XSetErrorHandler(CountXErrorEH);
    Display *other = XOpenDisplay(NULL);
    REQUIRE(other);
    XDestroyWindow(other, XtWindow(top));
    XSync(other, False);
    XCloseDisplay(other);
    XSync(dpy, False);
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();
    choose_row(3);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "IRQ 3"));
    CHECK(strcmp(ver, "irq3") == 0);
    CHECK(x_errors_seen > 0);
    return 0;
}

/* The destroy callbacks on a widget whose code lies in the library. */
static int library_destroy_callbacks(Widget w) {
    Dl_info lib, cb;
    REQUIRE(dladdr((void *)pick, &lib));
    XtCallbackList list = NULL;
    XtVaGetValues(w, XmNdestroyCallback, &list, NULL);
    int n = 0;
    /* The list ends at an entry with a null callback. A callback belongs to the library when its
       address lies in the same loaded object as the pick function. The list itself is Xt's and is
       not freed here. */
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
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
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
    /* Calls the library directly and not through open_pick, which would run a nested event loop
       inside this callback. The first pick is still being delivered at this point. */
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
            REQUIRE(pump_until(sensitive, dialog_part("Ok"), kMustCome));
            press(XK_Return);
        } else {
            choose_row(2);
        }
        REQUIRE(pump_until(chained, NULL, kMustCome));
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
        CHECK(pump_until(dialog_gone, NULL, kMustCome));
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
    CHECK(!XmListPosSelected(dialog_part("*List"), 1));
    CHECK(text_is(field1, ""));
    CHECK(strcmp(ver, "untouched") == 0);
    press(XK_Down);
    REQUIRE(pump_until(sensitive, dialog_part("Ok"), kMustCome));
    press(XK_Return);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "IRQ 2"));
    CHECK(strcmp(ver, "irq2") == 0);
    return 0;
}

/* Only a regular file is a catalogue; nothing else may block or open a list. */
static int catalogue_not_regular(const char *dir) {
    char fifo[512];
    snprintf(fifo, sizeof fifo, "%s/fifo.cat", dir);
    /* Fails if the name already exists, so each run needs a scratch directory without a FIFO left
       from an earlier one. */
    REQUIRE(mkfifo(fifo, 0600) == 0);
    const char *paths[] = {dir, fifo, "/dev/null"};
    /* A FIFO that blocks the open ends the run here rather than hanging. */
    alarm(20);
    for (size_t i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
        /* Text that is already there shows whether a refused pick wrongly clears the field. */
        set_text(field1, "kept");
        reset_ver();
        warn_count = 0;
        double t0 = now();
        /* Called directly because a refusal is the expected result, with exactly one warning that
           carries the path. */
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
    /* Cancels the pending alarm, which would otherwise kill the run during the normal pick below. */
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
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, kInLocale[row].shown));
    CHECK(strcmp(ver, kFirmName) == 0);

    /* Choice mode 0: F2 goes into a text widget. */
    reset_ver();
    REQUIRE(open_pick(text, 0) == 0);
    choose_row(1);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(text, kInLocale[row].name));
    CHECK(strcmp(ver, "untouched") == 0);

    /* Plain ASCII is the same in every locale. */
    REQUIRE(open_pick(field2, 0) == 0);
    choose_row(2);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field2, "plain"));
    return 0;
}


/* ---- Site resources ---- */

#define SITE_FONT "-sony-fixed-medium-r-normal--24-170-100-100-c-120-iso8859-1"

/* Resources as a site's app-defaults file, xrdb or -xrm gives them, one a
 * line. */
static void put_site_resource(const char *lines) {
    XrmDatabase db = XtDatabase(dpy);
    char line[512];
    while (*lines) {
        size_t n = strcspn(lines, "\n");
        snprintf(line, sizeof line, "%.*s", (int)n, lines);
        XrmPutLineResource(&db, line);
        lines += n + (lines[n] == '\n');
    }
}

static int width_of(Widget w) {
    Dimension width = 0;
    XtVaGetValues(w, XmNwidth, &width, NULL);
    return width;
}

static int selected_count(void) {
    int count = -1;
    XtVaGetValues(dialog_part("*List"), XmNselectedItemCount, &count, NULL);
    return count;
}

static void double_click_row(int position) {
    usleep(300 * 1000); /* past the double-click time of an earlier click */
    pump_for(0.05);
    click_row_times(position, 2);
}

/* One item at a time is selected, Ok chooses it and a double-click too. */
static void pick_by_pointer(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    click_row(2);
    REQUIRE(pump_until(sensitive, dialog_part("Ok"), kMustCome));
    pump_for(0.05);
    usleep(300 * 1000);
    click_row(4);
    pump_for(0.2);
    CHECK(selected_count() == 1);
    CHECK(XmListPosSelected(dialog_part("*List"), 4));
    click_widget(dialog_part("Ok"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "IRQ 4"));
    CHECK(strcmp(ver, "irq4") == 0);

    set_text(field1, "");
    REQUIRE(open_pick(field1, 0) == 0);
    double_click_row(3);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "irq3"));
}

/* The dialog goes with Ok, Cancel and Escape, and the host then takes keys. */
static void closes_and_gives_input_back(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    choose_row(2);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "IRQ 2"));

    REQUIRE(open_pick(field1, 2) == 0);
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));

    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();
    press(XK_Escape);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));

    set_text(field1, "");
    XSetInputFocus(dpy, XtWindow(top), RevertToParent, CurrentTime);
    XSync(dpy, False);
    pump_for(0.05);
    press(XK_a);
    pump_for(0.2);
    CHECK(text_is(field1, "a"));
}

/* The list draws in the fixed font: 7 pixels a character. */
static void list_in_fixed_font(void) {
    REQUIRE(open_pick(field1, 2) == 0);
    XmRenderTable table = NULL;
    XtVaGetValues(dialog_part("*List"), XmNrenderTable, &table, NULL);
    XmString s = XmStringCreate("IRQ 1", XmSTRING_DEFAULT_CHARSET);
    int width = XmStringWidth(table, s);
    XmStringFree(s);
    if (width != 5 * 7) fprintf(stderr, "\"IRQ 1\" is %d pixels wide\n", width);
    CHECK(width == 5 * 7);
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    pick_again_works();
}

/* Down twice selects item 3; Return chooses it (in choice mode 2, into
 * field1), pressed once `before_return` (where there is one) is done. */
static void choose_third_by_keys_then(void (*before_return)(void)) {
    press(XK_Down);
    press(XK_Down);
    CHECK(pump_until(sensitive, dialog_part("Ok"), kMustCome));
    pump_for(0.05);
    if (before_return) before_return();
    press(XK_Return);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "IRQ 3"));
    CHECK(strcmp(ver, "irq3") == 0);
}

static void choose_third_by_keys(void) { choose_third_by_keys_then(NULL); }

/* Arrows and Return work with the pointer resting in the list. */
static void keys_with_pointer_in_list(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    unsigned char policy = 0xff;
    XtVaGetValues(dialog_shell(), XmNkeyboardFocusPolicy, &policy, NULL);
    CHECK(policy == XmEXPLICIT);
    Widget list = dialog_part("*List");
    Dimension w = 0, h = 0;
    XtVaGetValues(list, XmNwidth, &w, XmNheight, &h, NULL);
    int x, y;
    on_screen(list, w / 2, h / 2, &x, &y);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    focus_dialog();
    choose_third_by_keys();
}

/* Under a bigger site font a label that fits keeps its button 80 pixels
 * wide; "Cancel", which does not, widens its button to the label. */
static void buttons_fit_their_labels(void) {
    REQUIRE(open_pick(field1, 0) == 0);
    const int ok_width = width_of(dialog_part("Ok"));
    const int cancel_width = width_of(dialog_part("Cancel"));
    CHECK(ok_width == cancel_width);
    /* What the default button's shadow adds to the 80 pixels. */
    const int extra = ok_width - 80;
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));

    put_site_resource("*fontList: " SITE_FONT);
    /* A push button as the toolkit sizes it for the label in that font. */
    XmString label = XmStringCreate("Cancel", XmSTRING_DEFAULT_CHARSET);
    Widget probe = XtVaCreateWidget("Probe", xmPushButtonWidgetClass, host_form, XmNlabelString,
                                    label, NULL);
    XmStringFree(label);
    const int natural = width_of(probe);
    XtDestroyWidget(probe);
    REQUIRE(natural > 80); /* the site font is bigger than the button */

    REQUIRE(open_pick(field1, 0) == 0);
    Widget form = XtNameToWidget(dialog_shell(), "Form");
    CHECK(width_of(dialog_part("Ok")) == ok_width);
    const int grown = width_of(dialog_part("Cancel"));
    if (grown < natural + extra)
        fprintf(stderr, "Cancel is %d pixels wide, its label needs %d\n", grown, natural + extra);
    CHECK(grown >= natural + extra);
    Position cx = 0;
    XtVaGetValues(dialog_part("Cancel"), XmNx, &cx, NULL);
    CHECK(width_of(form) - (cx + grown) == 20);
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    pick_again_works();
}


/* A widget's window: its place in its parent's window and its size, its
 * border included in neither. */
struct box {
    int x, y, width, height, border;
};

static struct box box_of(Widget w) {
    struct box b = {0, 0, 0, 0, 0};
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    if (XGetGeometry(dpy, XtWindow(w), &root, &x, &y, &width, &height, &border, &depth)) {
        b.x = x;
        b.y = y;
        b.width = (int)width;
        b.height = (int)height;
        b.border = (int)border;
    }
    return b;
}

static int right_of(struct box b) { return b.x + b.width + 2 * b.border; }
static int bottom_of(struct box b) { return b.y + b.height + 2 * b.border; }

/* Whatever unit a site gives, the dialog is laid out in pixels: the list is
 * 230 pixels wide with 8 rows, everything stands 10 pixels apart, the
 * buttons are at least 80 pixels wide and inset 20, and the whole dialog is
 * on the screen, where its buttons take clicks. */
static void sizes_in_pixels(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    Widget list = dialog_part("*List");
    const struct box form = box_of(XtNameToWidget(dialog_shell(), "Form"));
    const struct box sw = box_of(XtParent(list)), sep = box_of(dialog_part("Sep"));
    const struct box ok = box_of(dialog_part("Ok")), cancel = box_of(dialog_part("Cancel"));
    CHECK(box_of(list).width == 230);
    int rows = 0;
    XtVaGetValues(list, XmNvisibleItemCount, &rows, NULL);
    CHECK(rows == 8);
    CHECK(sw.x == 10 && sw.y == 10);
    CHECK(form.width - right_of(sw) == 10);
    CHECK(sep.y == bottom_of(sw) + 10);
    CHECK(ok.x == 20);
    CHECK(form.width - right_of(cancel) == 20);
    CHECK(ok.y == bottom_of(sep) + 10 && cancel.y == ok.y);
    CHECK(form.height - bottom_of(ok) == 10);
    CHECK(ok.width >= 80 && cancel.width >= 80);
    int x, y;
    on_screen(XtNameToWidget(dialog_shell(), "Form"), 0, 0, &x, &y);
    if (x < 0 || y < 0 || x + form.width > WidthOfScreen(XtScreen(top)) ||
        y + form.height > HeightOfScreen(XtScreen(top)))
        fprintf(stderr, "the dialog spans %d,%d to %d,%d\n", x, y, x + form.width, y + form.height);
    CHECK(x >= 0 && y >= 0 && x + form.width <= WidthOfScreen(XtScreen(top)) &&
          y + form.height <= HeightOfScreen(XtScreen(top)));
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(strcmp(ver, "untouched") == 0);
    pick_again_works();
}

/* ---- A site's font for the list ---- */

/* What the server shows of the open dialog, in pixels. */
struct dialog_layout {
    int offsets[9];  /* the gaps and insets between the parts and the form's edges */
    int list_width, row_height, char_width, shell_width, shell_height;
};

static int char_width_in(Widget list) {
    XmFontList fonts = NULL;
    XtVaGetValues(list, XmNfontList, &fonts, NULL);
    XmString text = XmStringCreateLocalized("IRQ 1");
    const int width = (int)XmStringWidth(fonts, text) / 5;
    XmStringFree(text);
    return width;
}

/* A button shows its label whole: the label's text fits inside its
 * window. */
static int whole(Widget button) {
    XmFontList fonts = NULL;
    XmString label = NULL;
    XtVaGetValues(button, XmNfontList, &fonts, XmNlabelString, &label, NULL);
    const struct box b = box_of(button);
    const int fits = label && (int)XmStringWidth(fonts, label) < b.width &&
                     (int)XmStringHeight(fonts, label) < b.height;
    XmStringFree(label);
    return fits;
}

/* Measures the open dialog, checks that its buttons are whole, side by
 * side in the form, and that it is on the screen, and cancels it. */
static struct dialog_layout measure_dialog(void) {
    struct dialog_layout l;
    memset(&l, 0, sizeof l);
    Widget list = dialog_part("*List");
    const struct box shell = box_of(dialog_shell());
    const struct box form = box_of(XtNameToWidget(dialog_shell(), "Form"));
    const struct box sw = box_of(XtParent(list)), sep = box_of(dialog_part("Sep"));
    const struct box ok = box_of(dialog_part("Ok")), cancel = box_of(dialog_part("Cancel"));
    const int offsets[9] = {sw.x, sw.y, form.width - right_of(sw), sep.y - bottom_of(sw),
                            ok.x, form.width - right_of(cancel), ok.y - bottom_of(sep),
                            form.height - bottom_of(ok), form.height - bottom_of(cancel)};
    memcpy(l.offsets, offsets, sizeof offsets);
    l.list_width = box_of(list).width;
    Position x, y;
    Dimension w, h;
    REQUIRE(XmListPosToBounds(list, 1, &x, &y, &w, &h));
    l.row_height = h;
    l.char_width = char_width_in(list);
    l.shell_width = shell.width;
    l.shell_height = shell.height;
    CHECK(whole(dialog_part("Ok")) && whole(dialog_part("Cancel")));
    CHECK(right_of(ok) < cancel.x && right_of(cancel) <= form.width);
    CHECK(ok.y == cancel.y && bottom_of(ok) <= form.height);
    int sx, sy;
    on_screen(dialog_shell(), 0, 0, &sx, &sy);
    CHECK(sx >= 0 && sy >= 0 && sx + shell.width <= WidthOfScreen(XtScreen(top)) &&
          sy + shell.height <= HeightOfScreen(XtScreen(top)));
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, 5));
    return l;
}

static struct dialog_layout open_and_measure(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    return measure_dialog();
}

static int about(int measured, int expected) {
    if (abs(measured - expected) <= 1) return 1;
    fprintf(stderr, "measured %d, expected %d\n", measured, expected);
    return 0;
}

static const struct {
    const char *name;
    const char *font;
    int height, char_width; /* of the font; 0: the site's font is not taken */
    int company;            /* a company list, on a screen of 640x480 */
} kSiteFonts[] = {
    {"misc_20", "-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso8859-1", 20, 10, 0},
    {"sony_24", "-sony-fixed-medium-r-normal--24-170-100-100-c-120-iso8859-1", 24, 12, 0},
    {"missing", "-misc-fixed-medium-r-normal--99-999-75-75-c-990-iso8859-1", 0, 0, 0},
    {"proportional", "-adobe-helvetica-medium-r-normal--24-*-*-*-p-*-iso8859-1", 0, 0, 0},
    {"small_screen", "-sony-fixed-medium-r-normal--24-170-100-100-c-120-iso8859-1", 24, 12, 1},
};

static size_t site_font_case(const char *which) {
    size_t c = 0;
    while (c < sizeof kSiteFonts / sizeof kSiteFonts[0] && strcmp(kSiteFonts[c].name, which) != 0)
        ++c;
    REQUIRE(c < sizeof kSiteFonts / sizeof kSiteFonts[0]);
    return c;
}

static void write_company_catalogue(const char *dir) {
    snprintf(catalogue, sizeof catalogue, "%s/company.cat", dir);
    FILE *f = fopen(catalogue, "wb");
    REQUIRE(f);
    for (int i = 1; i <= 20; ++i)
        fprintf(f, "C%d\xB3" "c%d\xB3" "Firm %d\xB3" "Firm number %d of the kit's long list\r\n", i,
                i, i, i);
    fclose(f);
    catalogue_code = '1';
}

/* On a large screen a site names a bigger font for the list: the list
 * draws in it, and every size and offset of the dialog grows by its height
 * over 14, with the buttons whole and the dialog on the screen, which on a
 * small screen it fits by fewer rows and a narrower list. A font that
 * cannot be loaded, or is not of fixed width, leaves the dialog as it is
 * without the resource. The sizes are measured on the server, the dialog
 * without the resource first. */
static int site_font(const char *which) {
    const size_t c = site_font_case(which);
    if (kSiteFonts[c].company) write_company_catalogue(scratch_dir);
    /* The proportional font is on the server; the missing one is not. */
    XFontStruct *there = XLoadQueryFont(dpy, kSiteFonts[c].font);
    REQUIRE((there != NULL) == (strcmp(which, "missing") != 0));
    if (there) XFreeFont(dpy, there);
    const struct dialog_layout plain = open_and_measure();
    CHECK(plain.char_width == 7);
    char line[200];
    snprintf(line, sizeof line, "*pickListFont: %s", kSiteFonts[c].font);
    put_site_resource(line);
    const struct dialog_layout site = open_and_measure();
    const int height = kSiteFonts[c].height;
    if (height == 0) {
        CHECK(memcmp(&site, &plain, sizeof site) == 0);
    } else if (kSiteFonts[c].company) {
        CHECK(site.char_width == kSiteFonts[c].char_width);
        CHECK(site.row_height - plain.row_height == height - 14);
    } else {
        CHECK(site.char_width == kSiteFonts[c].char_width);
        CHECK(site.row_height - plain.row_height == height - 14);
        for (int i = 0; i < 9; ++i) CHECK(about(site.offsets[i], plain.offsets[i] * height / 14));
        CHECK(about(site.list_width, plain.list_width * height / 14));
        CHECK(site.shell_width > plain.shell_width && site.shell_height > plain.shell_height);
    }
    /* The dialog in the site's font picks from the keyboard as ever. */
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();
    if (!kSiteFonts[c].company) {
        choose_third_by_keys();
        return 0;
    }
    press(XK_Down);
    press(XK_Down);
    CHECK(pump_until(sensitive, dialog_part("Ok"), 5));
    press(XK_Return);
    CHECK(pump_until(dialog_gone, NULL, 5));
    CHECK(text_is(field1, "Firm 3"));
    return 0;
}

/* A site's items for every list are not the catalogue's: the list holds
 * its five rows only, and its last row is chosen as usual. */
static void catalogue_rows_only(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    Widget list = dialog_part("*List");
    int count = 0;
    XtVaGetValues(list, XmNitemCount, &count, NULL);
    if (count != 5) fprintf(stderr, "the list holds %d rows\n", count);
    CHECK(count == 5);
    XmString first = XmStringCreate("IRQ 1", XmSTRING_DEFAULT_CHARSET);
    CHECK(XmListItemPos(list, first) == 1);
    XmStringFree(first);
    choose_into_field1(5, "IRQ 5");
    CHECK(strcmp(ver, "irq5") == 0);
}

static long brightness(Widget w, Pixel pixel) {
    Colormap colormap = 0;
    XtVaGetValues(w, XmNcolormap, &colormap, NULL);
    XColor colour;
    memset(&colour, 0, sizeof colour);
    colour.pixel = pixel;
    XQueryColor(dpy, colormap, &colour);
    return 299L * colour.red + 587L * colour.green + 114L * colour.blue;
}

/* Colours an operator tells apart at once: a quarter of the range apart. */
static int stand_apart(Widget w, Pixel a, Pixel b) {
    return labs(brightness(w, a) - brightness(w, b)) >= 1000L * 0xFFFF / 4;
}

/* Whether row `position` is drawn as selected: mostly in a colour that
 * stands apart from the list's background, with text that stands apart
 * from that colour. */
static int row_marked(void *position) {
    Widget list = dialog_part("*List");
    Position x, y;
    Dimension w, h;
    REQUIRE(XmListPosToBounds(list, (int)(long)position, &x, &y, &w, &h));
    XImage *image = XGetImage(dpy, XtWindow(list), x, y, w, h, AllPlanes, ZPixmap);
    REQUIRE(image);
    Pixel seen[16];
    int times[16], kinds = 0;
    for (int col = 0; col < w; ++col)
        for (int row = 0; row < h; ++row) {
            Pixel p = XGetPixel(image, col, row);
            int k = 0;
            while (k < kinds && seen[k] != p) ++k;
            if (k == kinds && kinds < 16) {
                seen[kinds] = p;
                times[kinds++] = 0;
            }
            if (k < kinds) ++times[k];
        }
    XDestroyImage(image);
    int most = 0;
    for (int k = 1; k < kinds; ++k)
        if (times[k] > times[most]) most = k;
    Pixel background = 0;
    XtVaGetValues(list, XmNbackground, &background, NULL);
    int text = 0;
    for (int k = 0; k < kinds; ++k)
        if (stand_apart(list, seen[k], seen[most])) text += times[k];
    return kinds > 0 && stand_apart(list, seen[most], background) && text >= 10;
}

/* Whether w shows the keyboard's highlight: the edge of its window stands
 * apart from the background of its parent, where the highlight is drawn. */
static int highlight_shows(void *widget) {
    Widget w = (Widget)widget;
    Dimension height = 0;
    Pixel around = 0;
    XtVaGetValues(w, XmNheight, &height, NULL);
    XtVaGetValues(XtParent(w), XmNbackground, &around, NULL);
    XImage *image = XGetImage(dpy, XtWindow(w), 0, height / 2, 1, 1, AllPlanes, ZPixmap);
    REQUIRE(image);
    Pixel edge = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return stand_apart(w, edge, around);
}

static int focus_on(void *w) {
    Widget form = XtNameToWidget(dialog_shell(), "Form");
    return form && XmGetFocusWidget(form) == (Widget)w;
}

static void press_shifted(KeySym sym) {
    KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L), code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    XFlush(dpy);
}

/* Under colours that would hide them, the selected row stands out with
 * readable text, and the list and each button show when they have the
 * keyboard. */
static void selection_and_focus_visible(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();
    Widget list = dialog_part("*List"), ok = dialog_part("Ok"), cancel = dialog_part("Cancel");
    click_row(2);
    REQUIRE(pump_until(sensitive, ok, kMustCome));
    CHECK(pump_until(row_marked, (void *)2L, kMustCome));
    CHECK(!row_marked((void *)4L));
    CHECK(pump_until(focus_on, list, kMustCome));
    CHECK(pump_until(highlight_shows, list, kMustCome));
    Widget order[] = {ok, cancel, list};
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
        press(XK_Tab);
        CHECK(pump_until(focus_on, order[i], kMustCome));
        if (!pump_until(highlight_shows, order[i], 5))
            fprintf(stderr, "%s shows no highlight\n", XtName(order[i]));
        CHECK(highlight_shows(order[i]));
    }
    press(XK_Return);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "IRQ 2"));
    CHECK(strcmp(ver, "irq2") == 0);
}

/* Colours of the site's own that show the selection and the focus are kept
 * as they are. */
static void site_colours_kept(void) {
    XColor red, exact;
    REQUIRE(XAllocNamedColor(dpy, DefaultColormapOfScreen(XtScreen(top)), "red", &red, &exact));
    REQUIRE(open_pick(field1, 2) == 0);
    Pixel select = 0, list_highlight = 0, ok_highlight = 0;
    Dimension thickness = 0;
    XtVaGetValues(dialog_part("*List"), XmNselectColor, &select, XmNhighlightColor,
                  &list_highlight, NULL);
    XtVaGetValues(dialog_part("Ok"), XmNhighlightColor, &ok_highlight, XmNhighlightThickness,
                  &thickness, NULL);
    CHECK(select == red.pixel);
    CHECK(list_highlight == red.pixel && ok_highlight == red.pixel);
    CHECK(thickness == 3);
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    selection_and_focus_visible();
}

static int row_selected(void *position) {
    Widget list = dialog_part("*List");
    return list && XmListPosSelected(list, (int)(long)position);
}

/* A letter typed in the list moves to the next item starting with it,
 * wrapping round the end, and Return chooses it: in 2,000 items, K goes to
 * the first "Kilo", D then to the first "Delta". */
static void typed_letters_find(void) {
    char saved[sizeof catalogue];
    strcpy(saved, catalogue);
    snprintf(catalogue, sizeof catalogue, "%s/names.cat", scratch_dir);
    FILE *f = fopen(catalogue, "wb");
    REQUIRE(f);
    static const char *const words[] = {"Alpha", "Delta", "Kilo", "Zulu"};
    for (int i = 0; i < 2000; ++i)
        fprintf(f, "G%d:g%d\xB3%s-%d\xB3%s %04d\xB3" "f4\xB3" "f5\r\n", i, i, words[i / 500], i % 500 + 1,
                words[i / 500], i % 500 + 1);
    fclose(f);
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();
    press_shifted(XK_k);
    CHECK(pump_until(row_selected, (void *)1001L, kMustCome));
    press_shifted(XK_d);
    CHECK(pump_until(row_selected, (void *)501L, kMustCome));
    Position x, y;
    Dimension w, h;
    CHECK(XmListPosToBounds(dialog_part("*List"), 501, &x, &y, &w, &h));
    CHECK(sensitive(dialog_part("Ok")));
    press(XK_Return);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "Delta 0001"));
    CHECK(strcmp(ver, "Delta-1") == 0);
    strcpy(catalogue, saved);
}

/* The list's select colour once the dialog is up, and the pixel of
 * `colour`. */
static void select_colour_of_list(const char *colour, Pixel *select, Pixel *named) {
    XColor pixel, exact;
    REQUIRE(XAllocNamedColor(dpy, DefaultColormapOfScreen(XtScreen(top)), colour, &pixel, &exact));
    *named = pixel.pixel;
    REQUIRE(open_pick(field1, 2) == 0);
    XtVaGetValues(dialog_part("*List"), XmNselectColor, select, NULL);
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
}

/* On a background of #808080, a select colour just bright enough to be
 * told from it is the site's to keep; one a step darker is not. */
static void grey_select_kept(void) {
    Pixel select = 0, named = 0;
    select_colour_of_list("#909090", &select, &named);
    CHECK(select == named);
}

static void grey_select_reversed(void) {
    Pixel select = 0, named = 0;
    select_colour_of_list("#8f8f8f", &select, &named);
    CHECK(select == XmREVERSED_GROUND_COLORS);
}

static void tab_reaches_the_buttons(void);

static int site_resource(const char *which) {
    static const struct {
        const char *name, *line;
        void (*check)(void);
    } cases[] = {
        {"selection_extended", "*selectionPolicy: extended_select", pick_by_pointer},
        {"selection_multiple", "*selectionPolicy: multiple_select", pick_by_pointer},
        {"no_auto_unmanage", "*autoUnmanage: False", closes_and_gives_input_back},
        {"render_table", "*renderTable: " SITE_FONT, list_in_fixed_font},
        {"focus_pointer", "*keyboardFocusPolicy: pointer", keys_with_pointer_in_list},
        {"big_font_list", NULL, buttons_fit_their_labels},
        {"unit_100th_millimeters", "*unitType: 100th_millimeters", sizes_in_pixels},
        {"unit_100th_points", "*unitType: 100th_points", sizes_in_pixels},
        {"unit_1000th_inches", "*unitType: 1000th_inches", sizes_in_pixels},
        {"form_unit_font_units", "*Form.unitType: font_units", sizes_in_pixels},
        {"list_items", "*XmList.items: Extra one,Extra two\n*XmList.itemCount: 2",
         catalogue_rows_only},
        {"select_colour_as_background", "*background: grey77\n*selectColor: grey77",
         selection_and_focus_visible},
        {"select_colour_as_foreground", "*XmList.foreground: navy\n*XmList.selectColor: navy",
         selection_and_focus_visible},
        {"no_highlight", "*highlightThickness: 0", selection_and_focus_visible},
        {"highlight_as_background", "*background: grey77\n*highlightColor: grey77",
         selection_and_focus_visible},
        {"black_high_contrast",
         "*background: black\n*foreground: white\n*selectColor: black\n*highlightThickness: 0",
         selection_and_focus_visible},
        {"default_look", NULL, selection_and_focus_visible},
        {"visible_site_colours", "*selectColor: red\n*highlightColor: red\n*highlightThickness: 3",
         site_colours_kept},
        {"select_colour_told_from_grey",
         "*XmList.background: #808080\n*XmList.foreground: black\n*XmList.selectColor: #909090",
         grey_select_kept},
        {"select_colour_too_near_grey",
         "*XmList.background: #808080\n*XmList.foreground: black\n*XmList.selectColor: #8f8f8f",
         grey_select_reversed},
        {"typed_letters", NULL, typed_letters_find},
        {"typed_letters_match_off", "*matchBehavior: none", typed_letters_find},
        {"tab_order", NULL, tab_reaches_the_buttons},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (strcmp(which, cases[i].name) != 0) continue;
        if (cases[i].line) put_site_resource(cases[i].line);
        cases[i].check();
        return 0;
    }
    fprintf(stderr, "no site resource %s\n", which);
    return 2;
}

/* ---- One pick-list at a time ---- */

/* The newest dialog shell over the forms window. */
static Widget newest_dialog_shell(void) {
    CoreWidget form = (CoreWidget)host_form;
    return form->core.num_popups ? form->core.popup_list[form->core.num_popups - 1] : NULL;
}

static int shell_destroyed[3];

static void NoteShellGoneCB(Widget w, XtPointer slot, XtPointer call) {
    (void)w;
    (void)call;
    shell_destroyed[(long)slot] = 1;
}

static int older_ones_gone(void *count) {
    for (long i = 0; i < (long)count; ++i)
        if (!shell_destroyed[i]) return 0;
    return 1;
}

/* A host that opens a pick-list while one is up, straight from its own
 * code, gets one at a time: each older one goes as by Cancel, with a row
 * selected and Ok live, writing nothing, and the one on the screen writes
 * its own choice into its own field. Two calls in a row, then three. */
static int calls_in_a_row(void) {
    static Widget *const fields[] = {&field1, &field2, &field1};
    static const int modes[] = {2, 2, 0};
    for (long calls = 2; calls <= 3; ++calls) {
        set_text(field1, "");
        set_text(field2, "");
        reset_ver();
        memset(shell_destroyed, 0, sizeof shell_destroyed);
        for (long i = 0; i < calls; ++i) {
            const long last = i == calls - 1;
            Widget field = *fields[last ? 2 : i];
            REQUIRE(pick(catalogue, host_form, field, 'G', last ? modes[2] : modes[i], ver) == 0);
            if (last) break;
            XtAddCallback(newest_dialog_shell(), XmNdestroyCallback, NoteShellGoneCB, (XtPointer)i);
            if (i == 0) {
                REQUIRE(pump_until(dialog_up, NULL, kMustCome));
                click_row(2);
                REQUIRE(pump_until(sensitive, dialog_part("Ok"), kMustCome));
            }
        }
        CHECK(pump_until(older_ones_gone, (void *)(calls - 1), kMustCome));
        REQUIRE(pump_until(dialog_up, NULL, kMustCome));
        CHECK(((CoreWidget)host_form)->core.num_popups == 1);
        CHECK(text_is(field1, ""));
        CHECK(text_is(field2, ""));
        CHECK(strcmp(ver, "untouched") == 0);
        int count = 0;
        XtVaGetValues(dialog_part("*List"), XmNitemCount, &count, NULL);
        CHECK(count == 5);
        CHECK(!XtIsSensitive(dialog_part("Ok")));
        CHECK(focus_on(dialog_part("*List")));
        choose_row(3);
        CHECK(pump_until(dialog_gone, NULL, kMustCome));
        CHECK(text_is(field1, "irq3"));
        CHECK(text_is(field2, ""));
        CHECK(strcmp(ver, "untouched") == 0);
    }
    pick_again_works();
    return 0;
}

/* ---- A parent whose window is not there yet ---- */

static Widget later_form;

static int later_dialog_gone(void *unused) {
    (void)unused;
    return XtNameToWidget(later_form, "Form_popup") == NULL;
}

/* The host opens the pick-list over a form of a shell it has not realized:
 * the dialog comes up all the same, and its pick arrives. */
static int parent_not_realized(void) {
    Widget shell = XtVaAppCreateShell("later", "Later", topLevelShellWidgetClass, dpy, NULL);
    later_form = XmCreateForm(shell, "LaterForm", NULL, 0);
    Widget field = text_field(later_form, "LaterField", NULL);
    XtManageChild(later_form);
    reset_ver();
    REQUIRE(pick(catalogue, later_form, field, 'G', 2, ver) == 0);
    Widget dialog = XtNameToWidget(later_form, "Form_popup");
    REQUIRE(dialog);
    Widget list = XtNameToWidget(dialog, "Form*List"), ok = XtNameToWidget(dialog, "Form.Ok");
    REQUIRE(pump_until(realized_viewable, list, kMustCome));
    CHECK(!XtIsRealized(shell));
    Position x, y;
    Dimension w, h;
    REQUIRE(XmListPosToBounds(list, 2, &x, &y, &w, &h));
    int rx, ry;
    on_screen(list, x + w / 2, y + h / 2, &rx, &ry);
    click_at(rx, ry, 1);
    REQUIRE(pump_until(sensitive, ok, kMustCome));
    click_widget(ok);
    CHECK(pump_until(later_dialog_gone, NULL, kMustCome));
    CHECK(text_is(field, "IRQ 2"));
    CHECK(strcmp(ver, "irq2") == 0);
    XtDestroyWidget(shell);
    pick_again_works();
    return 0;
}

/* ---- The frame a manager reports ---- */

static int host_at(void *where) {
    const int *xy = (const int *)where;
    int x, y;
    on_screen(top, 0, 0, &x, &y);
    return x == xy[0] && y == xy[1];
}

static void move_host(int x, int y) {
    int xy[2] = {x, y};
    XtVaSetValues(top, XmNx, x, XmNy, y, NULL);
    REQUIRE(pump_until(host_at, xy, kMustCome));
}

/* Opens a pick-list, finds where its shell was put and closes it again. */
static struct box placed_dialog(void) {
    set_text(field1, "");
    REQUIRE(open_pick(field1, 0) == 0);
    const struct box b = box_of(dialog_shell());
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    return b;
}

/* With no manager, the host window reports a frame of its own: the dialog
 * keeps that frame on the screen when the report is well formed, and reads
 * no more of a malformed one than it holds (valgrind sees any read past
 * it) and places the dialog as without one. */
static int reported_extents(void) {
    enum { AS_WITHOUT, FRAME_AT_CORNER, AT_LEFT_AND_TOP };
    static const struct {
        const char *what;
        int at_left, format, count;
        long values[4];
        int expected;
    } cases[] = {
        {"well formed, in the corner", 0, 32, 4, {5, 60, 30, 70}, FRAME_AT_CORNER},
        {"two values", 0, 32, 2, {500, 500, 0, 0}, AS_WITHOUT},
        {"16-bit values", 0, 16, 4, {1000, 1000, 1000, 1000}, AS_WITHOUT},
        {"8-bit values", 0, 8, 4, {100, 100, 100, 100}, AS_WITHOUT},
        {"another type", 0, 33, 4, {5, 60, 30, 70}, AS_WITHOUT},
        {"wider and taller than the screen", 0, 32, 4, {600, 600, 500, 500}, AT_LEFT_AND_TOP},
        {"at the left edge", 1, 32, 4, {40, 5, 25, 5}, AT_LEFT_AND_TOP},
    };
    const int sw = WidthOfScreen(XtScreen(top)), sh = HeightOfScreen(XtScreen(top));
    Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
    Dimension w = 0, h = 0;
    XtVaGetValues(top, XmNwidth, &w, XmNheight, &h, NULL);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (cases[i].at_left)
            move_host(0, 0);
        else
            move_host(sw - w - 4, sh - h - 4);
        XDeleteProperty(dpy, XtWindow(top), extents);
        const struct box plain = placed_dialog();
        if (cases[i].format == 33) {
            /* Atoms, which are 32-bit values of another type. */
            XChangeProperty(dpy, XtWindow(top), extents, XA_ATOM, 32, PropModeReplace,
                            (const unsigned char *)cases[i].values, cases[i].count);
        } else if (cases[i].format == 32) {
            XChangeProperty(dpy, XtWindow(top), extents, XA_CARDINAL, 32, PropModeReplace,
                            (const unsigned char *)cases[i].values, cases[i].count);
        } else if (cases[i].format == 16) {
            short values[4];
            for (int k = 0; k < 4; ++k) values[k] = (short)cases[i].values[k];
            XChangeProperty(dpy, XtWindow(top), extents, XA_CARDINAL, 16, PropModeReplace,
                            (const unsigned char *)values, cases[i].count);
        } else {
            unsigned char values[4];
            for (int k = 0; k < 4; ++k) values[k] = (unsigned char)cases[i].values[k];
            XChangeProperty(dpy, XtWindow(top), extents, XA_CARDINAL, 8, PropModeReplace, values,
                            cases[i].count);
        }
        const struct box b = placed_dialog();
        const long *v = cases[i].values;
        int good = 0;
        switch (cases[i].expected) {
            case AS_WITHOUT:
                good = b.x == plain.x && b.y == plain.y;
                break;
            case FRAME_AT_CORNER:
                good = b.x + v[0] + b.width + 2 * b.border + v[1] == sw &&
                       b.y + v[2] + b.height + 2 * b.border + v[3] == sh;
                break;
            case AT_LEFT_AND_TOP:
                good = b.x == 0 && b.y == 0;
                break;
        }
        if (!good)
            fprintf(stderr, "%s: the dialog is at %d,%d (%dx%d), without the report at %d,%d\n",
                    cases[i].what, b.x, b.y, b.width, b.height, plain.x, plain.y);
        CHECK(good);
    }
    XDeleteProperty(dpy, XtWindow(top), extents);
    pick_again_works();
    return 0;
}

/* ---- A site's resource file ---- */

/* Keys alone pick, and Escape closes. */
static void keys_pick_and_escape_closes(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();
    choose_third_by_keys();
    set_text(field1, "kept");
    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();
    press(XK_Escape);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "kept"));
}

/* Two clicks 100 ms apart, well within the display's multi-click time,
 * are a double-click on the list. */
static void slow_double_click_chooses(void) {
    set_text(field1, "");
    REQUIRE(open_pick(field1, 0) == 0);
    click_row(2);
    XSync(dpy, False);
    usleep(100 * 1000);
    click_row(2);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "irq2"));
}

/* The window manager's Close takes the dialog down as Cancel does. */
static void close_from_window_manager(void) {
    set_text(field1, "kept");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = XtWindow(dialog_shell());
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, XtWindow(dialog_shell()), False, NoEventMask, &e);
    XFlush(dpy);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "kept"));
    CHECK(strcmp(ver, "untouched") == 0);
    pick_again_works();
}

static int bottom_gap(Widget button, int *height);

static int x_of(Widget w) {
    Position x = 0;
    XtVaGetValues(w, XmNx, &x, NULL);
    return x;
}

/* A size the site gives every form, scrolled window or button does not
 * squeeze the dialog: the list keeps its width and rows, the buttons their
 * insets and at least the height their labels need. */
static void natural_size_kept(void) {
    XmString label = XmStringCreate("Cancel", XmSTRING_DEFAULT_CHARSET);
    Widget probe = XtVaCreateWidget("Probe", xmPushButtonWidgetClass, host_form, XmNlabelString,
                                    label, XmNheight, 0, NULL);
    XmStringFree(label);
    Dimension needed = 0;
    XtVaGetValues(probe, XmNheight, &needed, NULL);
    XtDestroyWidget(probe);
    REQUIRE(open_pick(field1, 0) == 0);
    Widget form = XtNameToWidget(dialog_shell(), "Form");
    Widget cancel = dialog_part("Cancel");
    int visible = 0, height = 0;
    XtVaGetValues(dialog_part("*List"), XmNvisibleItemCount, &visible, NULL);
    CHECK(width_of(dialog_part("*List")) == 230);
    CHECK(width_of(form) == 250);
    CHECK(x_of(dialog_part("Ok")) == 20);
    CHECK(width_of(form) - (x_of(cancel) + width_of(cancel)) == 20);
    CHECK(bottom_gap(cancel, &height) == 10);
    CHECK(height >= needed);
    Position x, y;
    Dimension w, h;
    CHECK(XmListPosToBounds(dialog_part("*List"), 5, &x, &y, &w, &h));
    CHECK(visible == 8);
    click_widget(cancel);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    pick_again_works();
}

/* Tab and Shift-Tab go round the list and both buttons, past Ok while it is
 * insensitive; the space bar presses the button that has the keyboard. */
static void tab_reaches_the_buttons(void) {
    set_text(field1, "kept");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();
    static const struct {
        int shifted, selecting;
        const char *to;
    } steps[] = {
        {0, 0, "Cancel"}, {0, 0, "*List"}, {1, 0, "Cancel"}, {1, 0, "*List"},
        /* Down selects item 2 and makes Ok sensitive. */
        {0, 1, "*List"},  {0, 0, "Ok"},    {0, 0, "Cancel"}, {0, 0, "*List"},
        {1, 0, "Cancel"}, {1, 0, "Ok"},    {1, 0, "*List"},  {1, 0, "Cancel"},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        if (steps[i].selecting) {
            press(XK_Down);
            REQUIRE(pump_until(sensitive, dialog_part("Ok"), kMustCome));
        } else if (steps[i].shifted) {
            press_shifted(XK_Tab);
        } else {
            press(XK_Tab);
        }
        if (!pump_until(focus_on, dialog_part(steps[i].to), 5))
            fprintf(stderr, "step %zu: the keyboard is not on %s\n", i, steps[i].to);
        CHECK(focus_on(dialog_part(steps[i].to)));
    }
    press(XK_space);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "kept"));
    CHECK(strcmp(ver, "untouched") == 0);

    /* Ok, reached by Tab, chooses. */
    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();
    press(XK_Down);
    REQUIRE(pump_until(sensitive, dialog_part("Ok"), kMustCome));
    press(XK_Tab);
    CHECK(pump_until(focus_on, dialog_part("Ok"), kMustCome));
    press(XK_space);
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "IRQ 2"));
    CHECK(strcmp(ver, "irq2") == 0);
}

/* Buttons that the site's margins widen stand side by side, 10 pixels
 * apart at least, borders included, in a dialog widened for them; each
 * takes its clicks. */
static void buttons_side_by_side(void) {
    set_text(field1, "");
    REQUIRE(open_pick(field1, 0) == 0);
    const struct box form = box_of(XtNameToWidget(dialog_shell(), "Form"));
    const struct box ok = box_of(dialog_part("Ok")), cancel = box_of(dialog_part("Cancel"));
    const struct box sw = box_of(XtParent(dialog_part("*List")));
    CHECK(ok.x == 20);
    CHECK(form.width - right_of(cancel) == 20);
    if (right_of(ok) + 10 > cancel.x)
        fprintf(stderr, "Ok ends at %d, Cancel starts at %d\n", right_of(ok), cancel.x);
    CHECK(right_of(ok) + 10 <= cancel.x);
    CHECK(sw.x == 10 && form.width - right_of(sw) == 10);
    choose_into_field1(2, "irq2");
    REQUIRE(open_pick(field1, 0) == 0);
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    CHECK(text_is(field1, "irq2"));
}

/* The pointer picks, and the keys do. */
static void pointer_and_keys_pick(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    choose_into_field1(2, "IRQ 2");
    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();
    choose_third_by_keys();
}

/* The leftmost column of row `position` that the list draws in its
 * foreground colour, from the row's left edge; -1 when there is none. */
static int ink_starts_at(int position) {
    Widget list = dialog_part("*List");
    Position x, y;
    Dimension w, h;
    REQUIRE(XmListPosToBounds(list, position, &x, &y, &w, &h));
    Pixel fg = 0;
    XtVaGetValues(list, XmNforeground, &fg, NULL);
    XImage *image = XGetImage(dpy, XtWindow(list), x, y, w, h, AllPlanes, ZPixmap);
    REQUIRE(image);
    int first = -1;
    for (int col = 0; col < w && first < 0; ++col)
        for (int row = 0; row < h && first < 0; ++row)
            if (XGetPixel(image, col, row) == fg) first = col;
    XDestroyImage(image);
    return first;
}

/* A site that lays out from right to left does not turn the dialog round:
 * the entries start at the list's left, Ok stands at the left and Cancel
 * at the right. */
static void left_to_right(void) {
    set_text(field1, "");
    REQUIRE(open_pick(field1, 0) == 0);
    pump_for(0.2);
    const int ink = ink_starts_at(3);
    if (ink < 0 || ink > 10) fprintf(stderr, "row 3 starts %d pixels in\n", ink);
    CHECK(ink >= 0 && ink <= 10);
    Widget form = XtNameToWidget(dialog_shell(), "Form");
    Widget cancel = dialog_part("Cancel");
    CHECK(x_of(dialog_part("Ok")) == 20);
    CHECK(width_of(form) - (x_of(cancel) + width_of(cancel)) == 20);
    unsigned char direction = 0;
    XtVaGetValues(cancel, XmNstringDirection, &direction, NULL);
    CHECK(direction == XmSTRING_DIRECTION_L_TO_R);
    choose_into_field1(2, "irq2");
}

/* The window's title is the one of the list's type code. */
static void title_of_the_type_code(void) {
    set_text(field1, "");
    REQUIRE(open_pick(field1, 0) == 0);
    XTextProperty name;
    REQUIRE(XGetWMName(dpy, XtWindow(dialog_shell()), &name));
    if (strcmp((char *)name.value, "IRQ Number") != 0)
        fprintf(stderr, "the title is '%s'\n", (char *)name.value);
    CHECK(strcmp((char *)name.value, "IRQ Number") == 0);
    XFree(name.value);
    choose_into_field1(2, "irq2");
}

/* What a push button needs for `text` in the fonts of the moment. */
static int label_width(const char *text) {
    XmString label = XmStringCreate((char *)text, XmSTRING_DEFAULT_CHARSET);
    Widget probe = XtVaCreateWidget("Probe", xmPushButtonWidgetClass, host_form, XmNlabelString,
                                    label, XmNrecomputeSize, True, NULL);
    XmStringFree(label);
    const int width = width_of(probe);
    XtDestroyWidget(probe);
    return width;
}

/* Buttons the site would keep at their set size still grow to a label that
 * its bigger font makes wider than 80 pixels. */
static void labels_not_cut(void) {
    const int needed = label_width("Cancel");
    REQUIRE(needed > 80);
    REQUIRE(open_pick(field1, 0) == 0);
    /* Ok's label fits: it keeps 80 pixels, and the default button's shadow
     * adds the same to both buttons. */
    const int extra = width_of(dialog_part("Ok")) - 80;
    const int cancel = width_of(dialog_part("Cancel"));
    if (cancel < needed + extra)
        fprintf(stderr, "Cancel is %d pixels wide, its label needs %d\n", cancel, needed + extra);
    CHECK(cancel >= needed + extra);
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    pick_again_works();
}

static int text_in(Widget w, Pixel expected) {
    Pixel fg = 0;
    XtVaGetValues(w, XmNforeground, &fg, NULL);
    return fg == expected;
}

/* Text and background of one colour: the dialog's text takes black or
 * white, whichever stands out on that background. */
static void text_readable_in(Pixel expected) {
    REQUIRE(open_pick(field1, 0) == 0);
    CHECK(text_in(dialog_part("*List"), expected));
    CHECK(text_in(dialog_part("Ok"), expected));
    CHECK(text_in(dialog_part("Cancel"), expected));
    click_widget(dialog_part("Cancel"));
    CHECK(pump_until(dialog_gone, NULL, kMustCome));
    pick_again_works();
}

static void text_white(void) { text_readable_in(WhitePixelOfScreen(XtScreen(top))); }
static void text_black(void) { text_readable_in(BlackPixelOfScreen(XtScreen(top))); }

/* A site's top item does not scroll the list past its first entries. */
static void list_opens_at_first_item(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    int top = 0;
    XtVaGetValues(dialog_part("*List"), XmNtopItemPosition, &top, NULL);
    CHECK(top == 1);
    focus_dialog();
    choose_third_by_keys();
}

static const struct {
    const char *name, *lines;
    void (*check)(void);
} kSiteFiles[] = {
    {"traversal_off", "*traversalOn: False\n", keys_pick_and_escape_closes},
    {"double_click_interval", "*multiClickTime: 2000\n*doubleClickInterval: 1\n",
     slow_double_click_chooses},
    {"navigation_none", "*navigationType: none\n", tab_reaches_the_buttons},
    {"navigation_exclusive", "*navigationType: exclusive_tab_group\n", tab_reaches_the_buttons},
    {"delete_response", "*deleteResponse: do_nothing\n", close_from_window_manager},
    {"form_size", "*Form.width: 100\n*Form.height: 60\n", natural_size_kept},
    {"part_sizes", "*XmScrolledWindow.height: 30\n*XmPushButton.height: 5\n", natural_size_kept},
    {"wide_margins", "*marginWidth: 40\n", buttons_side_by_side},
    {"hidden_or_insensitive",
     "*XmList.sensitive: False\n*XmScrolledWindow.sensitive: False\n*Form.sensitive: False\n"
     "*Form_popup.mappedWhenManaged: False\n*XmList.mappedWhenManaged: False\n"
     "*XmPushButton.mappedWhenManaged: False\n",
     pointer_and_keys_pick},
    {"right_to_left",
     "*layoutDirection: right_to_left\n*stringDirection: string_direction_r_to_l\n",
     left_to_right},
    {"dialog_title", "*dialogTitle: Site Title\n", title_of_the_type_code},
    {"fixed_button_size", "*XmPushButton.recomputeSize: False\n*fontList: " SITE_FONT "\n",
     labels_not_cut},
    {"same_colours", "*foreground: grey50\n*background: grey50\n", text_white},
    {"same_light_colours", "*foreground: grey90\n*background: grey90\n", text_black},
    {"same_grey60_colours", "*foreground: grey60\n*background: grey60\n", text_black},
    /* Either side of the brightness at which black stands out more than white. */
    {"same_colours_just_bright", "*foreground: #c9644d\n*background: #c9644d\n", text_black},
    {"same_colours_just_dark", "*foreground: #c9644c\n*background: #c9644c\n", text_white},
    {"borders",
     "*marginWidth: 40\n*XmPushButton.borderWidth: 6\n*XmScrolledWindow.borderWidth: 4\n",
     buttons_side_by_side},
    {"top_item", "*XmList.topItemPosition: 3\n", list_opens_at_first_item},
};

static int site_file_case(const char *which) {
    for (size_t i = 0; i < sizeof kSiteFiles / sizeof kSiteFiles[0]; ++i)
        if (strcmp(which, kSiteFiles[i].name) == 0) return (int)i;
    fprintf(stderr, "no site file %s\n", which);
    exit(2);
}

/* The site's resource file, which the toolkit reads (XENVIRONMENT) when the
 * host opens its display: it applies to the host's own widgets as well. */
static void write_site_file(const char *dir, const char *which) {
    char path[600];
    snprintf(path, sizeof path, "%s/site.ad", dir);
    FILE *f = fopen(path, "w");
    REQUIRE(f);
    fputs(kSiteFiles[site_file_case(which)].lines, f);
    fclose(f);
    setenv("XENVIRONMENT", path, 1);
}

/* ---- Window managers ---- */

static int redirect_taken;

static int NoteRedirectTakenEH(Display *d, XErrorEvent *e) {
    (void)d;
    if (e->error_code == BadAccess) redirect_taken = 1;
    return 0;
}

/* Whether a window manager holds the root window's redirection. */
static int manager_running(Display *d) {
    redirect_taken = 0;
    XErrorHandler previous = XSetErrorHandler(NoteRedirectTakenEH);
    XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask);
    XSync(d, False);
    XSelectInput(d, DefaultRootWindow(d), NoEventMask);
    XSync(d, False);
    XSetErrorHandler(previous);
    return redirect_taken;
}

/* The items of a window's property, or NULL when it has none; XFree them. */
static unsigned char *property_of(Display *d, Window w, const char *name, unsigned long *count) {
    Atom type = 0;
    int format = 0;
    unsigned long after = 0;
    unsigned char *data = NULL;
    *count = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, AnyPropertyType,
                           &type, &format, count, &after, &data) != Success)
        return NULL;
    if (data && type == None) {
        XFree(data);
        data = NULL;
    }
    return data;
}

static int has_property_on(Display *d, Window w, const char *name) {
    unsigned long count;
    unsigned char *data = property_of(d, w, name, &count);
    if (data) XFree(data);
    return data != NULL;
}

static int has_root_property(Display *d, const char *name) {
    return has_property_on(d, DefaultRootWindow(d), name);
}

static int in_path(const char *program) {
    const char *path = getenv("PATH");
    char candidate[1024];
    while (path && *path) {
        size_t n = strcspn(path, ":");
        snprintf(candidate, sizeof candidate, "%.*s/%s", (int)n, path, program);
        if (access(candidate, X_OK) == 0) return 1;
        path += n + (path[n] == ':');
    }
    return 0;
}

/* Starts the window manager on the server before the host's window exists,
 * with a home of its own in the scratch directory; twm gets settings that
 * place windows without asking and move them without grabbing the server. */
static void start_manager(const char *wm, const char *dir) {
    if (!in_path(wm)) {
        printf("SKIP: window manager %s is not installed\n", wm);
        exit(77);
    }
    char rc[600];
    snprintf(rc, sizeof rc, "%s/twmrc", dir);
    if (strcmp(wm, "twm") == 0) {
        FILE *f = fopen(rc, "w");
        REQUIRE(f);
        fputs("UsePPosition \"on\"\nRandomPlacement\nNoGrabServer\nOpaqueMove\nOpaqueResize\n"
              "DecorateTransients\n",
              f);
        fclose(f);
    }
    Display *d = XOpenDisplay(NULL);
    REQUIRE(d);
    const int ewmh = strcmp(wm, "twm") != 0 && strcmp(wm, "mwm") != 0;
    /* A manager that ends while it starts (seen now and then on a loaded
     * machine) is started again, twice at most. */
    int started = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        pid_t pid = fork();
        REQUIRE(pid >= 0);
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("HOME", dir, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (strcmp(wm, "twm") == 0)
                execlp(wm, wm, "-f", rc, (char *)NULL);
            else if (strcmp(wm, "xfwm4") == 0) /* its settings come over D-Bus */
                execlp("dbus-run-session", "dbus-run-session", "--", wm, "--compositor=off",
                       (char *)NULL);
            else
                execlp(wm, wm, (char *)NULL);
            _exit(127);
        }
        double deadline = now() + kMustCome;
        int ended = 0;
        while (!started && !ended && now() < deadline) {
            started = manager_running(d) && (!ewmh || has_root_property(d, "_NET_SUPPORTING_WM_CHECK"));
            ended = !started && waitpid(pid, NULL, WNOHANG) == pid;
            if (!started && !ended) usleep(50 * 1000);
        }
        if (!started && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
        }
    }
    if (!started) {
        printf("SKIP: window manager %s did not start\n", wm);
        exit(77);
    }
    XCloseDisplay(d);
    usleep(300 * 1000); /* past its start-up, which may drop a first map */
}

/* The outermost window of w's frame: its ancestor just below the root. */
static Window frame_of(Window w) {
    Window root, parent, *children;
    unsigned n;
    for (;;) {
        if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return w;
        if (children) XFree(children);
        if (parent == root || parent == None) return w;
        w = parent;
    }
}

static int atom_listed(Window w, const char *property, const char *name) {
    unsigned long count;
    unsigned char *data = property_of(dpy, w, property, &count);
    int listed = 0;
    Atom wanted = XInternAtom(dpy, name, False);
    for (unsigned long i = 0; data && i < count; ++i)
        if (((Atom *)data)[i] == wanted) listed = 1;
    if (data) XFree(data);
    return listed;
}

static int has_property(Window w, const char *property) { return has_property_on(dpy, w, property); }

/* Whether the keyboard is with the shell's window or its frame; with
 * `pointer_root`, a focus that follows the pointer counts too. */
static int shell_has_focus(Widget shell, int pointer_root) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == PointerRoot) return pointer_root;
    if (focus == None) return 0;
    Window window = XtWindow(shell);
    return focus == window || frame_of(focus) == frame_of(window);
}

static int dialog_has_focus(void *unused) {
    (void)unused;
    return shell_has_focus(dialog_shell(), 0);
}

/* Whether a key typed now with the pointer over the forms window reaches
 * its field w. */
static int field_has_keyboard(void *w) {
    return shell_has_focus(top, 1) && XmGetFocusWidget(host_form) == (Widget)w;
}

/* A stray click on the forms window leaves the keyboard with the dialog. */
static int wm_modal(void) {
    /* A forms window bigger than the dialog, with room to click beside it. */
    XtVaSetValues(top, XmNwidth, 700, XmNheight, 500, NULL);
    pump_for(0.5);
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    Window shell = XtWindow(dialog_shell());
    Window transient_for = 0;
    CHECK(XGetTransientForHint(dpy, shell, &transient_for) && transient_for == XtWindow(top));
    if (has_property(shell, "_NET_WM_STATE"))
        CHECK(atom_listed(shell, "_NET_WM_STATE", "_NET_WM_STATE_MODAL"));
    if (!pump_until(dialog_has_focus, NULL, 3)) focus_dialog();
    int x, y;
    on_screen(top, 680, 480, &x, &y);
    click_at(x, y, 1);
    pump_for(0.5);
    CHECK(dialog_has_focus(NULL));
    choose_third_by_keys();
    return 0;
}


/* ---- The keyboard under a manager whose focus follows the pointer ---- */

static int forms_focus_ins, dialog_focus_outs;

static void CountFocusEH(Widget w, XtPointer counter, XEvent *event, Boolean *go_on) {
    (void)w;
    (void)go_on;
    if (event->type == FocusIn || event->type == FocusOut) ++*(int *)counter;
}

static int count_above(void *counter_and_floor) {
    const int *const *pair = (const int *const *)counter_and_floor;
    return *pair[0] > *pair[1];
}

/* A connection of its own with a window that the manager does not manage
 * but configures on request, after every event it was sent before. */
static Display *sync_dpy;
static Window sync_window;

static int moved_to(Display *d, XEvent *e, XPointer x) {
    (void)d;
    return e->type == ConfigureNotify && e->xconfigure.window == sync_window &&
           e->xconfigure.x == *(int *)x;
}

/* Waits until the manager has acted on everything the server did so far:
 * the focus it gives as the pointer crosses windows is given by then. */
static void sync_with_manager(void) {
    static int step;
    if (!sync_dpy) {
        sync_dpy = XOpenDisplay(NULL);
        REQUIRE(sync_dpy);
        sync_window = XCreateSimpleWindow(sync_dpy, DefaultRootWindow(sync_dpy), 0, 0, 1, 1, 0,
                                          0, 0);
        XSelectInput(sync_dpy, sync_window, StructureNotifyMask);
    }
    XSync(dpy, False);
    int x = ++step % 2;
    XMoveWindow(sync_dpy, sync_window, x, 0);
    XFlush(sync_dpy);
    XEvent e;
    double deadline = now() + kMustCome;
    while (!XCheckIfEvent(sync_dpy, &e, moved_to, (XPointer)&x)) {
        REQUIRE(now() < deadline);
        struct pollfd p = {ConnectionNumber(sync_dpy), POLLIN, 0};
        poll(&p, 1, 5);
    }
}

/* Moves the pointer to x, y; under a manager whose focus follows the
 * pointer, `counter` then tells that the focus went off the dialog or to
 * the forms window on the way. */
static void move_pointer(int x, int y, int *counter, int follows) {
    int floor = *counter;
    const int *pair[2] = {counter, &floor};
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XFlush(dpy);
    if (!follows) return;
    sync_with_manager();
    CHECK(pump_until(count_above, pair, kMustCome));
}

static int host_sized(void *unused) {
    (void)unused;
    return box_of(top).width == 700 && box_of(top).height == 500;
}

static void OpenFromHostCB(Widget w, XtPointer client, XtPointer call) {
    (void)w;
    (void)client;
    (void)call;
    if (pick(catalogue, host_form, field1, 'G', 2, ver) != 0) ++failures;
}

/* Keys go on reaching the dialog: Down selects the next row. Any focus the
 * manager gives for what happened before is given first. */
static void down_reaches_dialog(int row) {
    sync_with_manager();
    CHECK(pump_until(dialog_has_focus, NULL, kMustCome));
    press(XK_Down);
    if (!pump_until(row_selected, (void *)(long)row, 5))
        fprintf(stderr, "Down did not reach the dialog for row %d\n", row);
    CHECK(row_selected((void *)(long)row));
}

/* Opened with the pointer over the forms window, by a click on its List
 * button or by Return in a field, the dialog has the keyboard; and it keeps
 * it as the pointer goes from the dialog straight onto the forms window,
 * and by way of the desktop. */
static int wm_pointer_focus(const char *wm) {
    const int follows = strcmp(wm, "twm") == 0;
    XtVaSetValues(top, XmNwidth, 700, XmNheight, 500, NULL);
    Widget button = XtVaCreateManagedWidget("List", xmPushButtonWidgetClass, host_form,
                                            XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment,
                                            XmATTACH_WIDGET, XmNtopWidget, field2, NULL);
    XtAddCallback(button, XmNactivateCallback, OpenFromHostCB, NULL);
    XtAddCallback(field1, XmNactivateCallback, OpenFromHostCB, NULL);
    XtAddEventHandler(top, FocusChangeMask, False, CountFocusEH, &forms_focus_ins);
    REQUIRE(pump_until(realized_viewable, button, kMustCome));
    REQUIRE(pump_until(host_sized, NULL, kMustCome));
    int fx, fy, sx, sy;
    on_screen(top, 660, 460, &fx, &fy);
    for (int by_return = 0; by_return < 2; ++by_return) {
        set_text(field1, "");
        reset_ver();
        /* The click lands where the manager has put the forms window by now,
         * and Return goes to the field once the click gave it the keyboard. */
        sync_with_manager();
        if (by_return) {
            click_widget(field1);
            REQUIRE(pump_until(field_has_keyboard, field1, kMustCome));
            press(XK_Return);
        } else {
            click_widget(button);
        }
        REQUIRE(pump_until(dialog_up, NULL, kMustCome));
        XtAddEventHandler(dialog_shell(), FocusChangeMask, False, CountFocusEH,
                          &dialog_focus_outs);
        if (!pump_until(dialog_has_focus, NULL, 10))
            fprintf(stderr, "the dialog did not get the keyboard when it came up\n");
        down_reaches_dialog(2);

        Widget list = dialog_part("*List");
        on_screen(list, 5, 5, &sx, &sy);
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), sx, sy, CurrentTime);
        if (follows) sync_with_manager();
        move_pointer(fx, fy, &forms_focus_ins, follows);
        down_reaches_dialog(3);

        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), sx, sy, CurrentTime);
        if (follows) sync_with_manager();
        move_pointer(WidthOfScreen(XtScreen(top)) - 2, HeightOfScreen(XtScreen(top)) - 2,
                     &dialog_focus_outs, follows);
        CHECK(pump_until(dialog_has_focus, NULL, kMustCome));
        move_pointer(fx, fy, &forms_focus_ins, follows);
        down_reaches_dialog(4);

        press(XK_Return);
        CHECK(pump_until(dialog_gone, NULL, kMustCome));
        CHECK(text_is(field1, "IRQ 4"));
        CHECK(strcmp(ver, "irq4") == 0);
    }
    if (sync_dpy) XCloseDisplay(sync_dpy);
    return 0;
}

static int focus_is(void *window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus == *(Window *)window;
}

/* With no manager at all: the focus given to the forms window or to nobody
 * comes back to the dialog, while one given to another program's window or
 * to another shell of the host stays where it was given. */
static int focus_elsewhere(void) {
    Display *program = XOpenDisplay(NULL);
    REQUIRE(program);
    Window theirs = XCreateSimpleWindow(program, DefaultRootWindow(program), 600, 400, 100, 100,
                                        0, 0, 0);
    XMapWindow(program, theirs);
    XSync(program, False);
    Widget shell = XtVaAppCreateShell("other", "Other", topLevelShellWidgetClass, dpy, XmNx, 400,
                                      XmNy, 20, NULL);
    text_field(XmCreateForm(shell, "OtherForm", NULL, 0), "OtherField", NULL);
    XtManageChild(XtNameToWidget(shell, "OtherForm"));
    XtRealizeWidget(shell);
    REQUIRE(pump_until(realized_viewable, shell, kMustCome));
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    focus_dialog();

    XSetInputFocus(program, theirs, RevertToParent, CurrentTime);
    XSync(program, False);
    pump_for(0.3);
    CHECK(focus_is(&theirs));
    focus_dialog();
    Window own = XtWindow(shell);
    XSetInputFocus(dpy, own, RevertToParent, CurrentTime);
    pump_for(0.3);
    CHECK(focus_is(&own));

    /* The forms window, nobody, the pointer's window and the root: the
     * dialog takes the keyboard back from each. */
    const Window takers[] = {XtWindow(top), None, PointerRoot, DefaultRootWindow(dpy)};
    for (size_t i = 0; i < sizeof takers / sizeof takers[0]; ++i) {
        focus_dialog();
        XSetInputFocus(dpy, takers[i], RevertToParent, CurrentTime);
        if (!pump_until(dialog_has_focus, NULL, 5))
            fprintf(stderr, "the dialog did not take the keyboard back from %zu\n", i);
        CHECK(dialog_has_focus(NULL));
    }
    choose_third_by_keys();
    XtDestroyWidget(shell);
    XCloseDisplay(program);
    return 0;
}

/* A connection of its own for a window of another client, mapped. */
static Window mapped_window(Display *d, int x, int y) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 50, 50, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

static void name_check_window(Display *d, Window on, Window check) {
    XChangeProperty(d, on, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                    PropModeReplace, (unsigned char *)&check, 1);
}

/* With the dialog's keyboard, the client of `d` gives it to `w`. */
static void give_focus(Display *d, Window w) {
    focus_dialog();
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
}

/* A window manager as its windows show it (a check window named on the
 * root and on itself), with no manager at work: the keyboard given to
 * another window of that client comes back to the dialog, one given to
 * another program's window stays there, and a check window that does not
 * name itself, left by a manager that has gone, makes no window the
 * manager's. */
static int focus_with_manager_windows(void) {
    Display *manager = XOpenDisplay(NULL), *program = XOpenDisplay(NULL);
    REQUIRE(manager && program);
    Window check =
        XCreateSimpleWindow(manager, DefaultRootWindow(manager), -10, -10, 1, 1, 0, 0, 0);
    Window managers = mapped_window(manager, 700, 100);
    Window theirs = mapped_window(program, 700, 300);
    name_check_window(manager, DefaultRootWindow(manager), check);
    name_check_window(manager, check, check);
    XSync(manager, False);
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);

    give_focus(manager, managers);
    if (!pump_until(dialog_has_focus, NULL, 5))
        fprintf(stderr, "the dialog did not take the keyboard back from the manager's window\n");
    CHECK(dialog_has_focus(NULL));

    give_focus(program, theirs);
    pump_for(0.3);
    CHECK(focus_is(&theirs));

    name_check_window(manager, check, None);
    give_focus(manager, managers);
    pump_for(0.3);
    CHECK(focus_is(&managers));

    focus_dialog();
    choose_third_by_keys();
    XCloseDisplay(program);
    XCloseDisplay(manager);
    return 0;
}

static void change_state(Window w, const char *state) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1; /* add */
    e.xclient.data.l[1] = (long)XInternAtom(dpy, state, False);
    e.xclient.data.l[3] = 1; /* from an application */
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
}

static int shell_taller(void *height) {
    Dimension h = 0;
    XtVaGetValues(dialog_shell(), XmNheight, &h, NULL);
    return h > *(int *)height;
}

static int bottom_gap(Widget button, int *height) {
    Position y = 0;
    Dimension h = 0, form_h = 0;
    XtVaGetValues(button, XmNy, &y, XmNheight, &h, NULL);
    XtVaGetValues(XtNameToWidget(dialog_shell(), "Form"), XmNheight, &form_h, NULL);
    *height = h;
    return form_h - (y + h);
}

/* Maximize is not on offer; fullscreen, which some managers force on any
 * window, gives its height to the list and none to the buttons. */
static int wm_forced_size(void) {
    REQUIRE(open_pick(field1, 0) == 0);
    Window shell = XtWindow(dialog_shell());
    pump_for(0.3);
    if (has_property(shell, "_NET_WM_ALLOWED_ACTIONS")) {
        CHECK(!atom_listed(shell, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MAXIMIZE_HORZ"));
        CHECK(!atom_listed(shell, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MAXIMIZE_VERT"));
    }
    int natural_height = 0, ok_height = 0, cancel_height = 0, h = 0;
    Dimension sh = 0;
    XtVaGetValues(dialog_shell(), XmNheight, &sh, NULL);
    natural_height = sh;
    CHECK(bottom_gap(dialog_part("Ok"), &ok_height) == 10);
    CHECK(bottom_gap(dialog_part("Cancel"), &cancel_height) == 10);

    change_state(shell, "_NET_WM_STATE_MAXIMIZED_VERT");
    pump_for(0.5);
    change_state(shell, "_NET_WM_STATE_FULLSCREEN");
    if (!pump_until(shell_taller, &natural_height, 3)) {
        printf("the window manager kept the natural size\n");
    } else {
        pump_for(0.3);
        CHECK(bottom_gap(dialog_part("Ok"), &h) == 10);
        CHECK(h == ok_height);
        CHECK(bottom_gap(dialog_part("Cancel"), &h) == 10);
        CHECK(h == cancel_height);
    }
    choose_into_field1(2, "irq2");
    return 0;
}

static int dialog_unmapped(void *unused) {
    (void)unused;
    return !realized_viewable(dialog_shell());
}

/* Minimized anyway, the dialog comes back, and the pick goes on. */
static int wm_minimize(void) {
    set_text(field1, "");
    REQUIRE(open_pick(field1, 0) == 0);
    pump_for(0.3);
    XIconifyWindow(dpy, XtWindow(dialog_shell()), DefaultScreen(dpy));
    XFlush(dpy);
    pump_until(dialog_unmapped, NULL, 2);
    CHECK(pump_until(dialog_up, NULL, kMustCome));
    pump_for(0.5);
    choose_into_field1(3, "irq3");
    return 0;
}

/* A site that starts dialogs as icons does not start this one so: the pick
 * goes on as usual. */
static int wm_starts_iconic(void) {
    put_site_resource("*XmDialogShell.initialState: IconicState");
    set_text(field1, "");
    REQUIRE(open_pick(field1, 0) == 0);
    choose_into_field1(3, "irq3");
    return 0;
}

static int dialog_framed(void *unused) {
    (void)unused;
    return dialog_up(NULL) && frame_of(XtWindow(dialog_shell())) != XtWindow(dialog_shell());
}

/* The edges of w's frame as the user sees it: the window and the extents its
 * manager reports (metacity's frame window also holds invisible borders for
 * resizing), else the frame window that holds it. */
static void visible_frame(Window w, int *left, int *top_edge, int *right, int *bottom) {
    unsigned long count = 0;
    unsigned char *data = property_of(dpy, w, "_NET_FRAME_EXTENTS", &count);
    XWindowAttributes a;
    if (data && count == 4) {
        const long *extents = (const long *)data;
        Window child;
        REQUIRE(XGetWindowAttributes(dpy, w, &a));
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, left, top_edge, &child);
        *right = *left + a.width + (int)extents[1];
        *bottom = *top_edge + a.height + (int)extents[3];
        *left -= (int)extents[0];
        *top_edge -= (int)extents[2];
    } else {
        REQUIRE(XGetWindowAttributes(dpy, frame_of(w), &a));
        *left = a.x;
        *top_edge = a.y;
        *right = a.x + a.width + 2 * a.border_width;
        *bottom = a.y + a.height + 2 * a.border_width;
    }
    if (data) XFree(data);
}

/* Over a forms window in the screen's corner the whole dialog, its frame
 * included, stays on the screen, and its buttons can be clicked. */
static int wm_corner(void) {
    const int sw = WidthOfScreen(XtScreen(top)), sh = HeightOfScreen(XtScreen(top));
    Dimension w = 0, h = 0;
    XtVaGetValues(top, XmNwidth, &w, XmNheight, &h, NULL);
    XtVaSetValues(top, XmNx, sw - w - 4, XmNy, sh - h - 4, NULL);
    pump_for(0.5);
    set_text(field1, "");
    REQUIRE(pick(catalogue, host_form, field1, 'G', 0, ver) == 0);
    REQUIRE(pump_until(dialog_framed, NULL, kMustCome));
    pump_for(0.5);
    int left, top_edge, right, bottom;
    visible_frame(XtWindow(dialog_shell()), &left, &top_edge, &right, &bottom);
    if (left < 0 || top_edge < 0 || right > sw || bottom > sh)
        fprintf(stderr, "the frame spans %d,%d to %d,%d on a %dx%d screen\n", left, top_edge,
                right, bottom, sw, sh);
    CHECK(left >= 0 && top_edge >= 0 && right <= sw && bottom <= sh);
    choose_into_field1(5, "irq5");
    return 0;
}

/* A site's resources that would make dialog shells plain windows, or
 * windows the manager never sees: the dialog is still the forms window's
 * transient, framed by the manager, and the pick goes on. */
static int wm_site_shell(void) {
    put_site_resource("*transient: False");
    put_site_resource("*XmDialogShell.overrideRedirect: True");
    set_text(field1, "");
    REQUIRE(pick(catalogue, host_form, field1, 'G', 0, ver) == 0);
    CHECK(pump_until(dialog_framed, NULL, kMustCome));
    Window transient_for = 0;
    CHECK(XGetTransientForHint(dpy, XtWindow(dialog_shell()), &transient_for) &&
          transient_for == XtWindow(top));
    pump_for(0.3);
    choose_into_field1(2, "irq2");
    return 0;
}

static int focus_settled(void *unused) {
    (void)unused;
    return dialog_has_focus(NULL) || !realized_viewable(dialog_shell());
}

static int dialog_back_with_focus(void *unused) {
    (void)unused;
    return dialog_up(NULL) && dialog_has_focus(NULL);
}

static void report_focus(const char *when) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    fprintf(stderr, "%s the keyboard is with window 0x%lx\n", when, (unsigned long)focus);
}

static void focus_back_after_manager(void) {
    sync_with_manager();
    if (!pump_until(dialog_has_focus, NULL, kMustCome)) report_focus("before Return");
}

/* The forms window minimized while the dialog is up, as by its manager's
 * Minimize button. A manager that keeps the forms window up (icewm, which
 * gives the keyboard to a window of its own) leaves the dialog with the
 * keyboard; one that hides both windows brings the dialog back with the
 * forms window, and the keyboard with it. Either way the keys pick. */
static int wm_host_minimize(void) {
    set_text(field1, "");
    reset_ver();
    REQUIRE(open_pick(field1, 2) == 0);
    if (!pump_until(dialog_has_focus, NULL, 10)) report_focus("when the dialog came up");
    XIconifyWindow(dpy, XtWindow(top), DefaultScreen(dpy));
    XFlush(dpy);
    sync_with_manager();
    if (!pump_until(focus_settled, NULL, kMustCome)) report_focus("with the forms window minimized");
    if (!realized_viewable(dialog_shell())) {
        /* A manager that hid the dialog with it: the forms window is
         * brought back, which such a manager also gives the keyboard to. */
        XMapWindow(dpy, XtWindow(top));
        XFlush(dpy);
        CHECK(pump_until(realized_viewable, top, kMustCome));
        sync_with_manager();
    }
    if (!pump_until(dialog_back_with_focus, NULL, kMustCome)) report_focus("with the dialog back");
    CHECK(dialog_back_with_focus(NULL));
    focus_back_after_manager();
    /* Return only once the manager has caught up with the minimize and the
     * keyboard is the dialog's again: a busy manager may still move the
     * focus after the arrows, which the dialog then takes back. */
    choose_third_by_keys_then(focus_back_after_manager);
    if (sync_dpy) XCloseDisplay(sync_dpy);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: foreign_host LIBRARY SCRATCH_DIR SCENARIO [ARGUMENT]\n");
        return 2;
    }
    const char *scenario = argv[3];
    scratch_dir = argv[2];
    const char *argument = argc == 5 ? argv[4] : "";
    /* letters_without_locale names a locale that the system lacks: the
     * toolkit keeps the C locale, and the letters arrive as there. */
    const int missing_locale = strcmp(scenario, "letters_without_locale") == 0;
    const int in_locale =
        argc == 5 && (missing_locale || strcmp(scenario, "letters_reach_the_field") == 0);
    if (in_locale) {
        setenv("LC_ALL", argument, 1);
        XtSetLanguageProc(NULL, NULL, NULL);
    }
    if (strcmp(scenario, "site_font") == 0)
        screen_size = kSiteFonts[site_font_case(argument)].company ? "640x480x24" : "3840x2160x24";
    start_server();
    if (strncmp(scenario, "wm_", 3) == 0) start_manager(argument, argv[2]);
    if (strcmp(scenario, "site_file") == 0) write_site_file(argv[2], argument);
    open_session();
    if (in_locale && strcmp(setlocale(LC_CTYPE, NULL), missing_locale ? "C" : argument) != 0) {
        printf(missing_locale ? "skipped: this system has a locale %s\n"
                              : "skipped: the C library or Xlib has no locale %s\n",
               argv[4]);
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
    else if (in_locale)
        rc = letters_reach_the_field(argv[2]);
    else if (strcmp(scenario, "site_resource") == 0)
        rc = site_resource(argument);
    else if (strcmp(scenario, "site_font") == 0)
        rc = site_font(argument);
    else if (strcmp(scenario, "site_file") == 0)
        rc = (kSiteFiles[site_file_case(argument)].check(), 0);
    else if (strcmp(scenario, "focus_elsewhere") == 0)
        rc = focus_elsewhere();
    else if (strcmp(scenario, "focus_with_manager_windows") == 0)
        rc = focus_with_manager_windows();
    else if (strcmp(scenario, "wm_modal") == 0)
        rc = wm_modal();
    else if (strcmp(scenario, "wm_forced_size") == 0)
        rc = wm_forced_size();
    else if (strcmp(scenario, "wm_minimize") == 0)
        rc = wm_minimize();
    else if (strcmp(scenario, "wm_site_shell") == 0)
        rc = wm_site_shell();
    else if (strcmp(scenario, "wm_starts_iconic") == 0)
        rc = wm_starts_iconic();
    else if (strcmp(scenario, "wm_corner") == 0)
        rc = wm_corner();
    else if (strcmp(scenario, "wm_host_minimize") == 0)
        rc = wm_host_minimize();
    else if (strcmp(scenario, "wm_pointer_focus") == 0)
        rc = wm_pointer_focus(argument);
    else if (strcmp(scenario, "calls_in_a_row") == 0)
        rc = calls_in_a_row();
    else if (strcmp(scenario, "reported_extents") == 0)
        rc = reported_extents();
    else if (strcmp(scenario, "parent_not_realized") == 0)
        rc = parent_not_realized();
    else if (strcmp(scenario, "host_runs_callbacks") == 0)
        rc = host_runs_callbacks();
    else if (strcmp(scenario, "host_window_destroyed") == 0)
        rc = host_window_destroyed();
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
