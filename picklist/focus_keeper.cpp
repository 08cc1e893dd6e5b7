// Keeps the keyboard with an open pick-list under every window manager. A
// manager that gives the focus to the window under the pointer (twm) gives
// it to the forms window, or to the root, as the pointer goes there, and
// one that reads no modal hint (icewm) gives it to the forms window on a
// click: in both the modal grab drops every key. The dialog takes the focus
// when it comes up and whenever it goes to nobody (a window of the manager
// itself among them) or to its own forms window while the dialog is up. A
// window of another program, or another shell of the host, keeps the focus
// it was given.
#include <X11/Intrinsic.h>

#include "picklist/picklist.hpp"

namespace davo::picklist {

namespace {

// Keeps the errors of the requests made while it lives from the host's error
// handler. The host's own requests before it have had their errors handed to
// that handler first, so every error it sees is the library's. The handler
// is the process's, so it is put back before control returns to the host.
class IgnoreErrors {
public:
    explicit IgnoreErrors(Display* dpy) : dpy_(dpy) {
        XSync(dpy_, False);
        previous_ = XSetErrorHandler(handler);
    }
    ~IgnoreErrors() {
        XSync(dpy_, False);
        XSetErrorHandler(previous_);
    }
    IgnoreErrors(const IgnoreErrors&) = delete;
    IgnoreErrors& operator=(const IgnoreErrors&) = delete;

private:
    static int handler(Display*, XErrorEvent*) { return 0; }
    Display* dpy_;
    XErrorHandler previous_;
};

// The shell of the forms window a pick-list's shell belongs to.
Widget owner_of(Widget dialog_shell) { return shell_of(XtParent(dialog_shell)); }

// Whether the keyboard is with nobody (no focus, the pointer's window, the
// root, a window of the window manager itself) or with the forms window that
// `dialog_shell` belongs to. A manager that has its own window take the
// keyboard (icewm, as the forms window is minimized) leaves it with no
// program the operator can type into.
bool focus_lost_to_host(Widget dialog_shell) {
    Display* dpy = XtDisplay(dialog_shell);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == RootWindowOfScreen(XtScreen(dialog_shell)))
        return true;
    if (const Widget taker = XtWindowToWidget(dpy, focus))
        return shell_of(taker) == owner_of(dialog_shell);
    return window_of_manager(dialog_shell, focus);
}

void take_focus(Widget form) {
    const Widget shell = XtParent(form);
    if (!dialog_up(shell, form)) return;
    // The manager's windows that are looked at may be gone by the time they
    // are read. A dialog not viewable yet (its manager maps the frame after
    // it) or any more (a manager that minimizes it moves the focus off it
    // too, and gives it back when it comes back) cannot have the focus. The
    // errors these earn must not reach the host's error handler, which ends
    // it. When the dialog goes, the keyboard goes to the window under the
    // pointer, as under a manager whose focus follows the pointer; others
    // give it to a window of their choice.
    Display* dpy = XtDisplay(shell);
    IgnoreErrors ignore(dpy);
    if (focus_lost_to_host(shell))
        XSetInputFocus(dpy, XtWindow(shell), RevertToPointerRoot, CurrentTime);
}

// The dialog's shell becoming viewable (a reparenting manager maps its
// frame after the window), or losing the focus.
void DialogFocusEH(Widget, XtPointer form, XEvent* event, Boolean*) noexcept {
    if (event->type == VisibilityNotify || event->type == MapNotify || event->type == FocusOut)
        take_focus(static_cast<Widget>(form));
}

// The forms window getting the focus: from the manager, or as the pointer
// enters it while the focus follows the pointer.
void OwnerFocusEH(Widget, XtPointer form, XEvent* event, Boolean*) noexcept {
    if (event->type == FocusIn) take_focus(static_cast<Widget>(form));
}

void ShellGoneCB(Widget shell, XtPointer form, XtPointer) noexcept {
    XtRemoveEventHandler(owner_of(shell), FocusChangeMask, False, OwnerFocusEH, form);
}

}  // namespace

void keep_focus(Widget shell, Widget form) {
    XtAddEventHandler(shell, FocusChangeMask | StructureNotifyMask | VisibilityChangeMask, False,
                      DialogFocusEH, form);
    XtAddEventHandler(owner_of(shell), FocusChangeMask, False, OwnerFocusEH, form);
    XtAddCallback(shell, XmNdestroyCallback, ShellGoneCB, form);
}

}  // namespace davo::picklist
