// The frame of a reparenting window manager (one that reports no extents,
// as twm) around the host's window, which the dialog keeps on the screen.
// A window of it that goes while the dialog measures it (the manager
// restarting) leaves the dialog placed as without a frame: the queries that
// would then fail are made to fail here, through Xlib's own entry points.
#include "dialog_fixture.hpp"
// The fixture's header brings gtest in before any X11 header.
#include <dlfcn.h>

#include <string>

#include "catalogue_support.hpp"

namespace {

enum class Fails { nothing, frame_attributes, window_attributes, translation };

Fails failing = Fails::nothing;
Window frame_window = 0, client_window = 0;

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" Status XGetWindowAttributes(Display* dpy, Window w, XWindowAttributes* attributes) {
    static const auto get =
        real<Status (*)(Display*, Window, XWindowAttributes*)>("XGetWindowAttributes");
    if ((failing == Fails::frame_attributes && w == frame_window) ||
        (failing == Fails::window_attributes && w == client_window))
        return 0;
    return get(dpy, w, attributes);
}

extern "C" Bool XTranslateCoordinates(Display* dpy, Window from, Window to, int x, int y,
                                      int* to_x, int* to_y, Window* child) {
    static const auto translate =
        real<Bool (*)(Display*, Window, Window, int, int, int*, int*, Window*)>(
            "XTranslateCoordinates");
    if (failing == Fails::translation && from == client_window && to == frame_window) return False;
    return translate(dpy, from, to, x, y, to_x, to_y, child);
}

namespace {

struct FrameCase {
    const char* what;
    Fails fails;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.what; }

// Room the frame takes on each side of the host's window.
constexpr int kLeft = 5, kRight = 7, kTop = 20, kBottom = 9;

std::string irq_catalogue() {
    std::string text;
    for (int i = 1; i <= 5; ++i) {
        std::string n = std::to_string(i);
        text += catalogue::coded("G" + n, {"g" + n, "irq" + n, "IRQ " + n, "f4", "f5"});
    }
    return text;
}

class FrameTest : public DialogTest, public ::testing::WithParamInterface<FrameCase> {
protected:
    Display* dpy() const { return s().display(); }

    // Where the host's window is on the screen.
    xsession::Point host_at() const {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(dpy(), XtWindow(s().top()), DefaultRootWindow(dpy()), 0, 0, &x, &y,
                              &child);
        return {x, y};
    }

    // Opens a pick-list, finds where its shell was put and closes it again.
    xsession::Geometry placed_dialog() {
        EXPECT_EQ(open(irq_catalogue(), 'G', 0), 0);
        const xsession::Geometry g = xsession::geometry(xsession::dialog_shell());
        click_cancel();
        EXPECT_TRUE(closed());
        return g;
    }
};

TEST_P(FrameTest, FrameKeptOnTheScreenUnlessItGoesWhileMeasured) {
    Widget top = s().top();
    const xsession::Geometry host = xsession::geometry(top);
    const xsession::Point start = host_at();
    Screen* screen = XtScreen(top);
    const int sw = WidthOfScreen(screen), sh = HeightOfScreen(screen);
    // The host's window in the screen's bottom right corner, with just the
    // room there for the frame's right and bottom sides.
    const int x = sw - host.width - 2 * host.border - kRight;
    const int y = sh - host.height - 2 * host.border - kBottom;
    XtVaSetValues(top, XmNx, x, XmNy, y, nullptr);
    ASSERT_TRUE(s().pump_until([&] { return host_at().x == x && host_at().y == y; }));
    const xsession::Geometry plain = placed_dialog();

    Window frame = XCreateSimpleWindow(dpy(), DefaultRootWindow(dpy()), x - kLeft, y - kTop,
                                       host.width + 2 * host.border + kLeft + kRight,
                                       host.height + 2 * host.border + kTop + kBottom, 0, 0, 0);
    XMapWindow(dpy(), frame);
    XReparentWindow(dpy(), XtWindow(top), frame, kLeft - host.border, kTop - host.border);
    s().settle();
    ASSERT_TRUE(s().pump_until([&] { return xsession::viewable(top); }));
    frame_window = frame;
    client_window = XtWindow(top);
    failing = GetParam().fails;
    const xsession::Geometry framed = placed_dialog();
    failing = Fails::nothing;

    if (GetParam().fails == Fails::nothing) {
        EXPECT_EQ(framed.x + kLeft + framed.width + 2 * framed.border + kRight, sw);
        EXPECT_EQ(framed.y + kTop + framed.height + 2 * framed.border + kBottom, sh);
        EXPECT_NE(framed.x, plain.x) << "the frame moved the dialog";
    } else {
        EXPECT_EQ(framed.x, plain.x);
        EXPECT_EQ(framed.y, plain.y);
    }

    // Once the toolkit has seen the window back on the root, it moves it
    // without waiting for a window manager to answer.
    XReparentWindow(dpy(), XtWindow(top), DefaultRootWindow(dpy()), x, y);
    XDestroyWindow(dpy(), frame);
    s().settle();
    XtVaSetValues(top, XmNx, start.x, XmNy, start.y, nullptr);
    ASSERT_TRUE(s().pump_until([&] { return host_at().x == start.x && host_at().y == start.y; }));
}

std::string case_name(const ::testing::TestParamInfo<FrameCase>& info) {
    static const char* const kNames[] = {"Measured", "FrameGone", "WindowGone",
                                         "GoneBeforeTranslation"};
    return kNames[static_cast<int>(info.param.fails)];
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTest,
    ::testing::Values(FrameCase{"measured", Fails::nothing},
                      FrameCase{"frame gone before its size is read", Fails::frame_attributes},
                      FrameCase{"window gone before its size is read", Fails::window_attributes},
                      FrameCase{"window gone before its place in the frame is read",
                                Fails::translation}),
    case_name);

}  // namespace
