// What the window manager is told about a pick-list's shell, and what the
// dialog does about a manager that acts on it all the same. Only mwm reads
// the Motif input mode of a modal dialog; most others follow the EWMH modal
// state.
#include <X11/IntrinsicP.h>
#include <X11/ShellP.h>
#include <X11/Xatom.h>
#include <Xm/MwmUtil.h>

#include <algorithm>
#include <array>
#include <optional>

#include "picklist/picklist.hpp"

namespace davo::picklist {

namespace {

// Room around a window that its manager's frame takes.
struct Frame {
    int left = 0, right = 0, top = 0, bottom = 0;
};

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// The `count` 32-bit values of property `name` of `type` on `w`. Anything
// else, of another type, format or count, is none, and nothing past what it
// holds is read; a read that fails leaves the format and count as they were.
template <std::size_t count>
std::optional<std::array<long, count>> values_of(Display* dpy, Window w, const char* name,
                                                 Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long held = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, w, atom(dpy, name), 0, count, False, type, &actual, &format, &held,
                       &after, &data);
    std::optional<std::array<long, count>> found;
    if (format == 32 && held == count && actual == type) {
        found.emplace();
        std::copy_n(reinterpret_cast<const long*>(data), count, found->begin());
    }
    XFree(data);
    return found;
}

bool reported_extents(Display* dpy, Window w, Frame& frame) {
    const auto v = values_of<4>(dpy, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (v)
        frame = {static_cast<int>((*v)[0]), static_cast<int>((*v)[1]), static_cast<int>((*v)[2]),
                 static_cast<int>((*v)[3])};
    return v.has_value();
}

// The frame around the host's own window, as its manager reports it or, for
// one that reports nothing (twm), as its reparenting shows: the dialog gets a
// frame like it, title bar included. A window that was not reparented has
// no frame.
Frame host_frame(Widget host_shell) {
    Frame frame;
    if (!XtIsRealized(host_shell)) return frame;
    Display* dpy = XtDisplay(host_shell);
    const Window client = XtWindow(host_shell);
    if (reported_extents(dpy, client, frame)) return frame;
    Window w = client, root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    for (;;) {
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return frame;
        XFree(children);
        if (parent == root) break;
        w = parent;
    }
    if (w == client) return frame;
    XWindowAttributes outer, inner;
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(dpy, w, &outer) || !XGetWindowAttributes(dpy, client, &inner) ||
        !XTranslateCoordinates(dpy, client, w, 0, 0, &x, &y, &child))
        return frame;
    frame.left = x + outer.border_width;
    frame.top = y + outer.border_width;
    frame.right = outer.width + 2 * outer.border_width - frame.left - inner.width;
    frame.bottom = outer.height + 2 * outer.border_width - frame.top - inner.height;
    return frame;
}

// The width and height of the dialog in `frame`.
std::array<int, 2> framed_size(Widget shell, const Frame& frame) {
    Dimension width = 0, height = 0, border = 0;
    XtVaGetValues(shell, XmNwidth, &width, XmNheight, &height, XmNborderWidth, &border, nullptr);
    return {frame.left + width + 2 * border + frame.right,
            frame.top + height + 2 * border + frame.bottom};
}

// A dialog bigger than the screen, its frame included (a site's big font on
// a small screen), shows fewer rows and a narrower list, which scrolls
// sideways: its buttons stay where they can be clicked. The list gives up
// rows down to one and at most half its width, which leaves room for the
// buttons; where that is not enough (a frame that a manager reports bigger
// than the screen) it stays as it is.
void fit_on_screen(Widget shell, const Frame& frame) {
    const auto [framed_width, framed_height] = framed_size(shell, frame);
    const int wider = framed_width - WidthOfScreen(XtScreen(shell));
    const int taller = framed_height - HeightOfScreen(XtScreen(shell));
    Widget list = XtNameToWidget(shell, "Form*List");
    if (!list || (wider <= 0 && taller <= 0)) return;
    int rows = 0;
    Dimension width = 0, height = 0;
    XtVaGetValues(list, XmNvisibleItemCount, &rows, XmNwidth, &width, XmNheight, &height, nullptr);
    const int row = rows > 0 ? std::max(1, height / rows) : 1;
    const int fewer = (taller + row - 1) / row;
    if (taller > 0 && fewer < rows) XtVaSetValues(list, XmNvisibleItemCount, rows - fewer, nullptr);
    if (wider > 0 && wider <= width / 2) XtVaSetValues(list, XmNwidth, width - wider, nullptr);
}

// The toolkit has placed the dialog over its parent and kept the window on
// the screen, but not the frame the manager adds around it afterwards: over
// a forms window in a screen corner the button row would end up below the
// screen's edge. The frame's corner goes where the window was placed.
void keep_frame_on_screen(Widget shell) {
    const Frame frame = host_frame(shell_of(XtParent(shell)));
    fit_on_screen(shell, frame);
    Position x = 0, y = 0;
    XtVaGetValues(shell, XmNx, &x, XmNy, &y, nullptr);
    const auto [outer_width, outer_height] = framed_size(shell, frame);
    Screen* screen = XtScreen(shell);
    const int new_x = std::max(0, std::min<int>(x, WidthOfScreen(screen) - outer_width));
    const int new_y = std::max(0, std::min<int>(y, HeightOfScreen(screen) - outer_height));
    if (new_x != x || new_y != y) XtMoveWidget(shell, static_cast<Position>(new_x),
                                               static_cast<Position>(new_y));
}

// Runs once the shell is realized and placed, before it is mapped: the
// EWMH managers read the state only then.
void BeforeMapCB(Widget shell, XtPointer, XtPointer) noexcept {
    Display* dpy = XtDisplay(shell);
    Atom modal = atom(dpy, "_NET_WM_STATE_MODAL");
    XChangeProperty(dpy, XtWindow(shell), atom(dpy, "_NET_WM_STATE"), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&modal), 1);
    keep_frame_on_screen(shell);
}

// A manager that minimizes the dialog anyway would leave the forms window
// dead behind the modal grab, with nothing on the screen to restore: the
// dialog comes straight back. A dialog taken down stays down.
void KeepMappedEH(Widget shell, XtPointer form, XEvent* event, Boolean*) noexcept {
    if (event->type != UnmapNotify) return;
    if (dialog_up(shell, static_cast<Widget>(form))) XMapWindow(XtDisplay(shell), XtWindow(shell));
}

}  // namespace

bool window_of_manager(Widget shell, Window w) {
    Display* dpy = XtDisplay(shell);
    const Window root = RootWindowOfScreen(XtScreen(shell));
    // The check window names itself too: the name a manager that has gone
    // left on the root leads to no window, or to one that names nothing.
    if (const auto check = values_of<1>(dpy, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW)) {
        const auto own = values_of<1>(dpy, (*check)[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        if (own && (*own)[0] == (*check)[0] && same_client(dpy, (*check)[0], w)) return true;
    }
    const Atom info = atom(dpy, _XA_MOTIF_WM_INFO);
    const auto motif = values_of<PROP_MOTIF_WM_INFO_ELEMENTS>(dpy, root, _XA_MOTIF_WM_INFO, info);
    return motif && (*motif)[1] != 0 && same_client(dpy, static_cast<XID>((*motif)[1]), w);
}

Widget shell_of(Widget w) {
    while (!XtIsShell(w)) w = XtParent(w);
    return w;
}

bool dialog_up(Widget shell, Widget form) {
    return XtIsManaged(form) && reinterpret_cast<ShellWidget>(shell)->shell.popped_up;
}

void tell_window_manager(Widget shell, Widget form) {
    // Move and close only: no maximize or minimize on offer. Managers that
    // keep offering maximize to a window they may resize (openbox) drop it
    // once resizing is gone too.
    XtVaSetValues(shell, XmNmwmFunctions, MWM_FUNC_MOVE | MWM_FUNC_CLOSE, XmNmwmDecorations,
                  MWM_DECOR_BORDER | MWM_DECOR_TITLE | MWM_DECOR_MENU, nullptr);
    XtAddCallback(shell, XmNpopupCallback, BeforeMapCB, nullptr);
    XtAddEventHandler(shell, StructureNotifyMask, False, KeepMappedEH, form);
}

}  // namespace davo::picklist
