// A private Xvfb for one test process, a small Motif host window on it (a
// form with two text fields), and user input through the XTest extension.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <string>

namespace xsession {

using namespace std::chrono_literals;

struct Point {
    int x, y;
};

// A widget's geometry in its parent, border included in neither size.
struct Geometry {
    int x, y, width, height, border;
    int right() const { return x + width + 2 * border; }
    int bottom() const { return y + height + 2 * border; }
};

class Session {
public:
    // Started on first use and kept for the whole process.
    static Session& get();

    Display* display() const { return dpy_; }
    XtAppContext app() const { return app_; }
    Widget top() const { return top_; }
    // The host's form: the pick-list's parent.
    Widget parent() const { return form_; }
    // The host's text field the pick-list writes into.
    Widget field() const { return field_; }
    // Another field, holding the focus before a pick-list opens.
    Widget other_field() const { return other_; }
    const std::string& display_name() const { return name_; }

    // Runs the event loop until `done` holds or `timeout` passes.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);
    // Lets the server act on everything sent so far and dispatches what
    // came back, until nothing is left.
    void settle();

    // Lets the multi-click time pass, so that the next click starts a new
    // gesture rather than completing a double-click.
    void wait_out_double_click();

    void move_to(Point p);
    void click(Point p);
    void double_click(Point p);
    void key(KeySym sym);
    // Gives a mapped window the X keyboard focus (no window manager does).
    void focus(Widget shell);

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

private:
    Session();
    void start_server();

    int server_pid_ = -1;
    std::string name_;
    Display* dpy_ = nullptr;
    XtAppContext app_ = nullptr;
    Widget top_ = nullptr, form_ = nullptr, field_ = nullptr, other_ = nullptr;
};

// A second connection to the session's server with a host window of its own
// (a form holding one text field), as a host with two displays has.
class SecondDisplay {
public:
    SecondDisplay();
    ~SecondDisplay();
    SecondDisplay(const SecondDisplay&) = delete;
    SecondDisplay& operator=(const SecondDisplay&) = delete;

    Display* display() const { return dpy_; }
    Widget parent() const { return form_; }
    Widget field() const { return field_; }
    // The shell of the pick-list open over this window, or null; and one of
    // its widgets by its name below the shell ("Form*List", "Form.Cancel").
    Widget dialog_shell() const;
    Widget dialog_part(const char* name) const;
    // Destroys the window and closes the display; the destructor does it
    // when it was not done.
    void close();

private:
    Display* dpy_ = nullptr;
    Widget top_ = nullptr, form_ = nullptr, field_ = nullptr;
};

// The form of the open pick-list dialog, or null.
Widget dialog_form();
// Its dialog shell, or null.
Widget dialog_shell();
bool viewable(Widget w);

Geometry geometry(Widget w);
// Screen coordinates of the middle of a widget, and of a visible list row.
Point centre(Widget w);
Point row_centre(Widget list, int position);

// The text of a text field.
std::string text_of(Widget field);
// The title of a shell.
std::string title_of(Widget shell);

}  // namespace xsession
