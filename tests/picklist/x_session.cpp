#include "x_session.hpp"

#include <X11/extensions/XTest.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/TextF.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace xsession {

namespace {

// Reads the display number Xvfb writes to its -displayfd descriptor.
std::string read_display_number(int fd) {
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // The short poll brings the loop back to its deadline while the server is silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return number;
        number += c;
    }
    throw std::runtime_error("Xvfb did not report its display");
}

}  // namespace

Session& Session::get() {
    static Session session;
    return session;
}

void Session::start_server() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The server goes with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // dup2 onto the same number does nothing and would leave close-on-exec set, so Xvfb would
        // start without descriptor 3; in the other branch the copy has the flag clear.
        if (fds[1] == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(fds[1], 3);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a server that dies, or an exec that fails, shows up as
    // end of file instead of using up the whole wait.
    close(fds[1]);
    server_pid_ = pid;
    name_ = std::string(":").append(read_display_number(fds[0]));
    close(fds[0]);
    setenv("DISPLAY", name_.c_str(), 1);
}

Session::Session() {
    start_server();
    XtToolkitInitialize();
    app_ = XtCreateApplicationContext();
    int argc = 0;
    dpy_ = XtOpenDisplay(app_, name_.c_str(), "picklist_test", "PicklistTest", nullptr, 0, &argc,
                         nullptr);
    if (!dpy_) throw std::runtime_error("cannot open " + name_);
    int ev, err, major, minor;
    if (!XTestQueryExtension(dpy_, &ev, &err, &major, &minor))
        throw std::runtime_error("no XTest on " + name_);

    top_ = XtVaAppCreateShell("picklist_test", "PicklistTest", applicationShellWidgetClass, dpy_,
                              XmNx, 20, XmNy, 20, nullptr);
    form_ = XmCreateForm(top_, const_cast<char*>("Host"), nullptr, 0);
    other_ = XtVaCreateManagedWidget("Other", xmTextFieldWidgetClass, form_, XmNcolumns, 30,
                                     XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
                                     XmATTACH_FORM, nullptr);
    field_ = XtVaCreateManagedWidget("Field", xmTextFieldWidgetClass, form_, XmNcolumns, 30,
                                     XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, other_,
                                     XmNleftAttachment, XmATTACH_FORM, XmNbottomAttachment,
                                     XmATTACH_FORM, nullptr);
    XtManageChild(form_);
    XtRealizeWidget(top_);
    if (!pump_until([&] { return viewable(top_); }))
        throw std::runtime_error("the host window did not come up");
}

Session::~Session() {
    // The pid must be positive: kill with -1 would signal every process this user may signal.
    if (server_pid_ > 0) {
        kill(server_pid_, SIGTERM);
        waitpid(server_pid_, nullptr, 0);
    }
}

bool Session::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (XtAppPending(app_)) XtAppProcessEvent(app_, XtIMAll);
        // Tested after dispatching and before the deadline, so even a zero timeout checks the
        // condition once.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Xt timers do not make the connection readable; the 5 ms limit gives them their turn.
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        poll(&p, 1, 5);
    }
}

void Session::settle() {
    do {
        XSync(dpy_, False);
        // Timers are left out of the mask, so settling does not run timeouts that are due. A
        // handler may send new requests, hence the outer loop.
        while (XtAppPending(app_) & (XtIMXEvent | XtIMAlternateInput))
            XtAppProcessEvent(app_, XtIMXEvent | XtIMAlternateInput);
    } while (XPending(dpy_));
}

void Session::wait_out_double_click() {
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(XtGetMultiClickTime(dpy_) + 20);
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, 2s);
}

void Session::move_to(Point p) {
    // XTest's last argument is a delay in milliseconds; CurrentTime is 0, so the server need not
    // wait.
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), p.x, p.y, CurrentTime);
    XFlush(dpy_);
}

void Session::click(Point p) {
    move_to(p);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XFlush(dpy_);
}

void Session::double_click(Point p) {
    move_to(p);
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    }
    XFlush(dpy_);
}

void Session::key(KeySym sym) {
    // No modifier is pressed here: XK_A would type a lower-case a unless Shift is already down.
    KeyCode code = XKeysymToKeycode(dpy_, sym);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    XFlush(dpy_);
}

void Session::focus(Widget shell) {
    // The server answers with a BadMatch error when the window is not viewable, so wait for
    // viewable() first.
    XSetInputFocus(dpy_, XtWindow(shell), RevertToParent, CurrentTime);
    settle();
}

SecondDisplay::SecondDisplay() {
    Session& s = Session::get();
    int argc = 0;
    dpy_ = XtOpenDisplay(s.app(), s.display_name().c_str(), "second", "Second", nullptr, 0, &argc,
                         nullptr);
    if (!dpy_) throw std::runtime_error("cannot open a second connection");
    top_ = XtVaAppCreateShell("second", "Second", applicationShellWidgetClass, dpy_, XmNx, 500,
                              XmNy, 20, nullptr);
    form_ = XmCreateForm(top_, const_cast<char*>("Host"), nullptr, 0);
    field_ = XtVaCreateManagedWidget("Field", xmTextFieldWidgetClass, form_, nullptr);
    XtManageChild(form_);
    XtRealizeWidget(top_);
    if (!s.pump_until([&] { return viewable(top_); }))
        throw std::runtime_error("the second window did not come up");
}

SecondDisplay::~SecondDisplay() { close(); }

Widget SecondDisplay::dialog_shell() const { return XtNameToWidget(form_, "Form_popup"); }

Widget SecondDisplay::dialog_part(const char* name) const {
    Widget shell = dialog_shell();
    return shell ? XtNameToWidget(shell, name) : nullptr;
}

void SecondDisplay::close() {
    if (!dpy_) return;
    XtDestroyWidget(top_);
    Session::get().settle();
    XtCloseDisplay(dpy_);
    dpy_ = nullptr;
}

Widget dialog_shell() { return XtNameToWidget(Session::get().parent(), "Form_popup"); }

Widget dialog_form() {
    Widget shell = dialog_shell();
    return shell ? XtNameToWidget(shell, "Form") : nullptr;
}

bool viewable(Widget w) {
    if (!w || !XtIsRealized(w)) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) && a.map_state == IsViewable;
}

Geometry geometry(Widget w) {
    // XtVaGetValues writes each value at the resource's own size, so these must be Position and
    // Dimension; an int would be filled only in part.
    Position x = 0, y = 0;
    Dimension width = 0, height = 0, border = 0;
    XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, XmNborderWidth,
                  &border, nullptr);
    return {x, y, width, height, border};
}

namespace {

Point on_screen(Widget w, int x, int y) {
    Display* dpy = XtDisplay(w);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy, XtWindow(w), DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    return {rx, ry};
}

}  // namespace

Point centre(Widget w) {
    Geometry g = geometry(w);
    return on_screen(w, g.width / 2, g.height / 2);
}

Point row_centre(Widget list, int position) {
    Position x, y;
    Dimension w, h;
    // Positions count from 1, with 0 for the last item. A row at x 2, y 20, sized 100 by 15, gives
    // (52, 27) in the list's window.
    if (!XmListPosToBounds(list, position, &x, &y, &w, &h))
        throw std::runtime_error("row " + std::to_string(position) + " is not visible");
    return on_screen(list, x + w / 2, y + h / 2);
}

std::string text_of(Widget field) {
    char* value = XmTextFieldGetString(field);
    std::string text = value ? value : "";
    XtFree(value);
    return text;
}

std::string title_of(Widget shell) {
    char* title = nullptr;
    // The pointer refers to the shell's own string, unlike the copy text_of frees, so it is only
    // read here.
    XtVaGetValues(shell, XmNtitle, &title, nullptr);
    return title ? title : "";
}

}  // namespace xsession
