#include "gui.hpp"

#include <X11/IntrinsicP.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "davororuriv.h"
#include "host_services.hpp"
#include "interrupt_cleanup.hpp"
#include "kit.hpp"
#include "scoped.hpp"

namespace kithost {

namespace {

// Room for F2 of any record the reader can take: a line has at most 8191
// bytes, so a field never overruns this, however long the catalogue's.
constexpr std::size_t kVerRoom = 8192;

// The caller owns the result and must give it to XmStringFree. The LtoR form turns each newline
// into a line break, which the three-line-free label text in pick() needs for its second line.
XmString make_string(const std::string& text) {
    return XmStringCreateLtoR(const_cast<char*>(text.c_str()), const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
}

// The text of a text field, copied out of the toolkit's allocation.
std::string field_value(Widget text) {
    // XmTextFieldGetString hands out a fresh allocation, so it is freed here after the copy;
    // XtFree accepts null, so that case needs no branch of its own.
    char* v = XmTextFieldGetString(text);
    std::string value = v ? v : "";
    XtFree(v);
    return value;
}


// A word in the style of the toolkit's options: one dash and a letter, or a
// plus (+rv); not kithost's own -h or --options, nor a negative number.
bool toolkit_style(std::string_view word) {
    if (word.size() < 2 || (word[0] != '-' && word[0] != '+')) return false;
    return word != "-h" && word[1] != '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

// The toplevel window on the display. While it exists, warnmes shows message
// dialogs over the widget the library names.
class Session {
public:
    Session(XConnection* x, const char* title) {
        if (!x || !x->display())
            throw Failure(1, "cannot open the display " + (x ? x->wanted() : std::string("(none)")));
        app_ = x->app();
        display_ = x->display();
        top_ = XtVaAppCreateShell("kithost", "Kithost", applicationShellWidgetClass, display_, XmNtitle, title,
                                  XmNdeleteResponse, XmDO_NOTHING, nullptr);
        Atom wm_delete = XmInternAtom(display_, const_cast<char*>("WM_DELETE_WINDOW"), False);
        XmAddWMProtocolCallback(top_, wm_delete, CloseCB, this);
        HostHooks hooks = printing_hooks();
        hooks.show = [this](Widget parent, int, const std::string& text) { show_message(parent, text); };
        hooks_.emplace(std::move(hooks));
    }

    ~Session() {
        hooks_.reset();
        XtDestroyWidget(top_);
    }

    // The hook and the callbacks hold this object's address, so it must neither be copied nor
    // moved.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Widget top() const { return top_; }
    bool quit() const { return quit_; }
    void request_quit() { quit_ = true; }
    // What the window manager's Close on the window does; quitting when none.
    void on_close(std::function<void()> handler) { close_ = std::move(handler); }
    // Counts the message dialogs whose shells are not yet destroyed; pick() waits for 0 before it
    // returns, so that a message can be read first.
    int messages_open() const { return messages_open_; }

    // Dispatches events until `done` holds or the window is closed.
    template <class Done>
    void run_until(Done done) {
        while (!quit_ && !done()) XtAppProcessEvent(app_, XtIMAll);
    }

private:
    // Returns as soon as the dialog is up and does not wait for OK, so the library call that
    // raised the message carries on behind it.
    void show_message(Widget parent, const std::string& text) {
        XmString message = make_string(text);
        XmString title = make_string("kithost message");
        Arg args[3];
        XtSetArg(args[0], XmNmessageString, message);
        XtSetArg(args[1], XmNdialogTitle, title);
        // The modal style blocks input to kithost's other windows until the message is dismissed.
        XtSetArg(args[2], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
        Widget box = XmCreateErrorDialog(parent ? parent : top_, const_cast<char*>("message"), args, 3);
        // The widget made its own copies of both strings when it was created, so ours can be freed
        // now.
        XmStringFree(message);
        XmStringFree(title);
        XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
        XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
        XtAddCallback(box, XmNokCallback, MessageOkCB, nullptr);
        // The box is a child of its own dialog shell. Close on that shell destroys it just as OK
        // does, so both ways end in the one destroy callback that lowers the count.
        XtVaSetValues(XtParent(box), XmNdeleteResponse, XmDESTROY, nullptr);
        XtAddCallback(XtParent(box), XmNdestroyCallback, MessageGoneCB, this);
        ++messages_open_;
        XtManageChild(box);
    }

    // Destroys the shell and not just the box; otherwise the shell would stay behind and
    // MessageGoneCB, which is attached to it, would not run.
    static void MessageOkCB(Widget w, XtPointer, XtPointer) { XtDestroyWidget(XtParent(w)); }
    static void MessageGoneCB(Widget, XtPointer self, XtPointer) { --static_cast<Session*>(self)->messages_open_; }
    static void CloseCB(Widget, XtPointer self, XtPointer) {
        auto* session = static_cast<Session*>(self);
        // pick() installs no handler, so there Close simply ends the event loop; the forms window
        // installs its own close().
        if (session->close_)
            session->close_();
        else
            session->request_quit();
    }

    XtAppContext app_;
    Display* display_ = nullptr;
    Widget top_ = nullptr;
    bool quit_ = false;
    int messages_open_ = 0;
    std::function<void()> close_;
    // Optional, so that the hooks can be installed after the window exists and removed before it
    // is destroyed.
    std::optional<ScopedHooks> hooks_;
};

// The pick-list that one getfileinfo call put up. The library creates its
// dialog as a popup of the parent it was given; the watch knows the popups
// from before the call and takes the new one whose form is named "Form".
class PickWatch {
public:
    // Must be constructed before getfileinfo is called: a popup that already exists at this point
    // is never taken for the new list.
    explicit PickWatch(Widget parent) : parent_(parent), before_(popups(parent)) {}
    ~PickWatch() {
        // A cancelled list may be unmanaged yet still exist, and would later call GoneCB on a
        // watch that is gone. Once destroyed_ is set, shell_ is a dead pointer and must not be
        // touched.
        if (shell_ && !destroyed_) XtRemoveCallback(shell_, XmNdestroyCallback, GoneCB, this);
    }
    PickWatch(const PickWatch&) = delete;
    PickWatch& operator=(const PickWatch&) = delete;

    // After a call that returned 0.
    void attach() {
        // With popups {A} before the call and {A, B} after it, only B is examined. A message
        // dialog may be new as well, but it has no child named "Form" and is passed over. If
        // nothing matches, shell_ stays null and open() is false.
        for (Widget shell : popups(parent_)) {
            if (std::find(before_.begin(), before_.end(), shell) != before_.end()) continue;
            Widget form = XtNameToWidget(shell, "Form");
            if (!form) continue;
            shell_ = shell;
            form_ = form;
            XtAddCallback(shell_, XmNdestroyCallback, GoneCB, this);
            return;
        }
    }

    // The dialog is on the screen: not taken down by Ok or Cancel, not
    // destroyed by a double-click, and not a fill that failed.
    bool open() const { return shell_ && !destroyed_ && XtIsManaged(form_); }

    // Closes the open dialog as its Cancel button does: the library's own
    // closing steps run (the chain freed, the focus back in the field), and
    // the form takes the dialog off the screen.
    void cancel() {
        // Does nothing without an open list, so form_ is not used after its destruction.
        if (!open()) return;
        Widget button = XtNameToWidget(form_, "Cancel");
        if (!button) return;
        // Imitates a single click: the reason, no X event, and a click count of 1.
        XmPushButtonCallbackStruct activated{XmCR_ACTIVATE, nullptr, 1};
        // The callbacks run before this returns, so the caller can ask open() straight afterwards.
        XtCallCallbacks(button, XmNactivateCallback, &activated);
    }

private:
    static std::vector<Widget> popups(Widget w) {
        // Xt has no public call that lists popups, so the core record is read directly, which is
        // what IntrinsicP.h is included for. The copy matters, because the toolkit may reallocate
        // its array when a popup is added.
        return std::vector<Widget>(w->core.popup_list, w->core.popup_list + w->core.num_popups);
    }
    static void GoneCB(Widget, XtPointer self, XtPointer) { static_cast<PickWatch*>(self)->destroyed_ = true; }

    Widget parent_;
    std::vector<Widget> before_;
    Widget shell_ = nullptr;
    Widget form_ = nullptr;
    bool destroyed_ = false;
};

// The sizes and offsets the windows give are pixels, as the library's dialog
// gives its own: each widget they size is made with XmNunitType XmPIXELS,
// which a site's *unitType would otherwise change.
Widget attach_row(Widget w, Widget above) {
    if (above)
        XtVaSetValues(w, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, above, XmNtopOffset, 6, nullptr);
    else
        XtVaSetValues(w, XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 10, nullptr);
    return w;
}

// ---- forms ----

struct FormField {
    const char* name;   // widget names: <name>, <name>_label, <name>_list
    const char* label;  // as the kit's forms call the field
    // Only the file name part is used here; the directory comes from forms().
    std::string_view list;
    // The record type and the choice mode go to getfileinfo unchanged.
    char type;
    int mode;
};

// Company names go in by name (choice mode 0); the others show the text of
// the list and keep F2, the record's value, in the field's buffer (mode 2).
constexpr std::array<FormField, 9> kFields = {{
    {"company", "Company Name", kCompanyList, '1', 0},
    {"lancard", "LAN Card", kLanCardList, '2', 2},
    {"device", "Device Type", kCodedList, 'A', 2},
    {"bus", "Bus Type", kCodedList, 'D', 2},
    {"interface", "Interface", kCodedList, 'E', 2},
    {"irq", "IRQ Number", kCodedList, 'G', 2},
    {"dma", "DMA Channel", kCodedList, 'B', 2},
    {"os", "Operating System", kCodedList, 'L', 2},
    {"osversion", "OS Version", kCodedList, 'M', 2},
}};

class FormsWindow;

// Its address is the client data of the row's callbacks, and its ver buffer is handed to the
// library, which may fill it after getfileinfo has returned. A row must therefore stay where it is
// as long as the window lives.
struct FieldRow {
    FormsWindow* window;
    const FormField* field;
    std::string catalogue;
    Widget text = nullptr;
    std::array<char, kVerRoom> ver{};
};

class FormsWindow {
public:
    FormsWindow(XConnection* x, const fs::path& lists, std::ostream& out)
        : session_(x, "kithost forms"), out_(out) {
        form_ = XtVaCreateWidget("forms", xmFormWidgetClass, session_.top(), XmNunitType, XmPIXELS,
                                 XmNfractionBase, 100, XmNwidth, 640, nullptr);
        Widget above = nullptr;
        for (const FormField& field : kFields) {
            auto row = std::make_unique<FieldRow>(
                FieldRow{this, &field, (lists / fs::path(field.list).filename()).string()});
            above = add_row(*row, above);
            rows_.push_back(std::move(row));
        }
        XmString quit_label = make_string("Quit");
        Widget quit = XtVaCreateManagedWidget("quit", xmPushButtonWidgetClass, form_, XmNunitType, XmPIXELS,
                                              XmNlabelString, quit_label,
                                              XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
                                              XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 10, XmNwidth, 80,
                                              nullptr);
        XmStringFree(quit_label);
        attach_row(quit, above);
        XtVaSetValues(quit, XmNtopOffset, 14, nullptr);
        XtAddCallback(quit, XmNactivateCallback, QuitCB, this);
        XtVaSetValues(form_, XmNinitialFocus, rows_.front()->text, nullptr);
        XtManageChild(form_);
        XtRealizeWidget(session_.top());
        session_.on_close([this] { close(); });
    }

    int run() {
        // The condition serves as a hook that runs before each event is dispatched. It always
        // returns false, so only a quit request ends the loop. After such a request it is not
        // evaluated again, which is why close() reports its list itself.
        session_.run_until([this] {
            if (watching_ && !watch_->open()) report_closed();
            return false;
        });
        return 0;
    }

private:
    Widget add_row(FieldRow& row, Widget above) {
        const FormField& field = *row.field;
        XmString label = make_string(field.label);
        Widget name = XtVaCreateManagedWidget((std::string(field.name) + "_label").c_str(), xmLabelWidgetClass,
                                              form_, XmNunitType, XmPIXELS, XmNlabelString, label,
                                              XmNalignment, XmALIGNMENT_BEGINNING,
                                              XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10,
                                              XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, 28, nullptr);
        XmStringFree(label);
        row.text = XtVaCreateManagedWidget(field.name, xmTextFieldWidgetClass, form_, XmNunitType, XmPIXELS,
                                           XmNleftAttachment,
                                           XmATTACH_POSITION, XmNleftPosition, 29, XmNrightAttachment,
                                           XmATTACH_POSITION, XmNrightPosition, 84, nullptr);
        attach_row(row.text, above);
        XtVaSetValues(name, XmNtopAttachment, XmATTACH_OPPOSITE_WIDGET, XmNtopWidget, row.text,
                      XmNbottomAttachment, XmATTACH_OPPOSITE_WIDGET, XmNbottomWidget, row.text, nullptr);
        XmString list_label = make_string("List...");
        Widget list = XtVaCreateManagedWidget((std::string(field.name) + "_list").c_str(), xmPushButtonWidgetClass,
                                              form_, XmNunitType, XmPIXELS, XmNlabelString, list_label,
                                              XmNleftAttachment,
                                              XmATTACH_POSITION, XmNleftPosition, 85, XmNrightAttachment,
                                              XmATTACH_FORM, XmNrightOffset, 10, XmNtopAttachment,
                                              XmATTACH_OPPOSITE_WIDGET, XmNtopWidget, row.text,
                                              XmNbottomAttachment, XmATTACH_OPPOSITE_WIDGET, XmNbottomWidget,
                                              row.text, nullptr);
        XmStringFree(list_label);
        // The button opens the list, and so does Return in the field.
        XtAddCallback(list, XmNactivateCallback, ListCB, &row);
        XtAddCallback(row.text, XmNactivateCallback, ListCB, &row);
        return row.text;
    }

    void open_list(FieldRow& row) {
        // A second request would replace the watch and the row that the open list still belongs
        // to, so it is ignored.
        if (watching_) return;
        watch_.emplace(form_);
        // A value left from an earlier pick would otherwise be printed again after a cancel.
        row.ver.fill('\0');
        int result = getfileinfo(row.catalogue.c_str(), form_, row.text, row.field->type, row.field->mode,
                                 row.ver.data());
        // On failure there is no list to wait for; clearing the watch leaves the window ready for
        // the next request.
        if (result != 0) {
            watch_.reset();
            return;
        }
        watch_->attach();
        // Had attach() found no dialog, the next round of the loop would see open() as false and
        // report the row at once.
        watching_ = &row;
    }

    // The window manager's Close: an open pick-list is cancelled first and
    // reported like any that closes, then the window quits.
    void close() {
        if (watching_) {
            watch_->cancel();
            // Checked again because cancel() gives up if it finds no Cancel button; the window
            // quits in either case.
            if (!watch_->open()) report_closed();
        }
        session_.request_quit();
    }

    // Prints the field as it stands, so a cancelled list reports the old text. For the row "bus",
    // a field showing X and a buffer holding Y give "Bus Type: X  [ver Y]"; an empty buffer leaves
    // out the bracket.
    void report_closed() {
        FieldRow& row = *watching_;
        out_ << row.field->label << ": " << field_value(row.text);
        if (row.ver[0] != '\0') out_ << "  [ver " << row.ver.data() << "]";
        out_ << std::endl;
        watching_ = nullptr;
        watch_.reset();
    }

    static void ListCB(Widget, XtPointer client, XtPointer) {
        auto* row = static_cast<FieldRow*>(client);
        row->window->open_list(*row);
    }
    static void QuitCB(Widget, XtPointer self, XtPointer) { static_cast<FormsWindow*>(self)->session_.request_quit(); }

    // Declared first and so destroyed last: watch_ removes its callback from the pick-list's shell
    // while the widgets still exist.
    Session session_;
    std::ostream& out_;
    Widget form_ = nullptr;
    std::vector<std::unique_ptr<FieldRow>> rows_;
    std::optional<PickWatch> watch_;
    FieldRow* watching_ = nullptr;
};

}  // namespace

// The display the toolkit will try: the argument of -display (which it
// takes abbreviated down to -di), else DISPLAY.
std::string display_wanted(int argc, char** argv) {
    constexpr std::string_view kOption = "-display";
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view w = argv[i];
        if (w.size() >= 3 && kOption.starts_with(w)) return std::string(argv[i + 1]) + " (-display)";
    }
    const char* env = std::getenv("DISPLAY");
    return env && *env ? std::string(env) + " (DISPLAY)" : std::string("none: DISPLAY is not set");
}

XConnection::XConnection(int& argc, char** argv) : wanted_(display_wanted(argc, argv)) {
    // The user's locale, so that LANG and LC_ALL choose the texts and fonts.
    XtSetLanguageProc(nullptr, nullptr, nullptr);
    XtToolkitInitialize();
    app_ = XtCreateApplicationContext();
    display_ = XtOpenDisplay(app_, nullptr, "kithost", "Kithost", nullptr, 0, &argc, argv);
    if (display_) return;
    const bool toolkit_options = std::any_of(argv + 1, argv + argc, [](const char* w) { return toolkit_style(w); });
    if (!toolkit_options) return;
    XtDestroyApplicationContext(app_);
    throw Failure(1, "cannot open the display " + wanted_ + ", which the X toolkit needs to read its options");
}

XConnection::~XConnection() { XtDestroyApplicationContext(app_); }

bool opens_a_window(int argc, char** argv) {
    auto is_window = [](std::string_view w) { return w == "pick" || w == "forms"; };
    if (argc < 2) return false;
    if (is_window(argv[1])) return true;
    return toolkit_style(argv[1]) && std::any_of(argv + 2, argv + argc, is_window);
}

int pick(XConnection* x, const std::string& catalogue, char type, int mode, std::ostream& out) {
    Session session(x, "kithost pick");
    Widget form = XtVaCreateWidget("pick", xmFormWidgetClass, session.top(), XmNunitType, XmPIXELS, nullptr);
    XmString about = make_string("Catalogue: " + catalogue + "\nType: " + std::string(1, type) +
                                 "   Choice mode: " + std::to_string(mode));
    Widget label = XtVaCreateManagedWidget("about", xmLabelWidgetClass, form, XmNunitType, XmPIXELS,
                                           XmNlabelString, about,
                                           XmNalignment, XmALIGNMENT_BEGINNING, XmNleftAttachment, XmATTACH_FORM,
                                           XmNleftOffset, 10, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset,
                                           10, nullptr);
    XmStringFree(about);
    attach_row(label, nullptr);
    Widget text = XtVaCreateManagedWidget("value", xmTextFieldWidgetClass, form, XmNunitType, XmPIXELS,
                                          XmNcolumns, 48,
                                          XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10, XmNrightAttachment,
                                          XmATTACH_FORM, XmNrightOffset, 10, XmNbottomAttachment, XmATTACH_FORM,
                                          XmNbottomOffset, 10, nullptr);
    attach_row(text, label);
    XtManageChild(form);
    XtRealizeWidget(session.top());

    std::array<char, kVerRoom> ver{};
    PickWatch watch(form);
    int result = getfileinfo(catalogue.c_str(), form, text, type, mode, ver.data());
    if (result != 0) {
        session.run_until([&] { return session.messages_open() == 0; });
        return 1;
    }
    watch.attach();
    session.run_until([&] { return !watch.open() && session.messages_open() == 0; });
    std::string value = field_value(text);
    if (value.empty() && ver[0] == '\0') {
        out << "nothing picked" << std::endl;
        return 0;
    }
    out << "value: " << value << std::endl;
    if (ver[0] != '\0') out << "ver: " << ver.data() << std::endl;
    return 0;
}

int forms(XConnection* x, const std::optional<std::string>& lists, std::ostream& out) {
    // The kit's own lists are copied out for the dialog, and removed however
    // the window ends.
    RemovedWhenInterrupted interrupted;
    std::optional<PrivateDir> kit;
    fs::path dir;
    if (lists) {
        dir = *lists;
        interrupted.arm({});
    } else {
        kit.emplace("kithost-lists");
        interrupted.arm(kit->path());
        extract_kit_flat(kit->path(), "common/lists/");
        dir = kit->path();
    }
    FormsWindow window(x, dir, out);
    return window.run();
}

}  // namespace kithost
