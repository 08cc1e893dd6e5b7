// The modal pick-list dialog: a scrolled list of a catalogue's records over Ok
// and Cancel. The choice goes into the host's text field from the handlers,
// which the host's event loop dispatches after getfileinfo has returned.
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/Separator.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "davororuriv.h"
#include "host/c_boundary.hpp"
#include "host/file_io.hpp"
#include "picklist/field_text.hpp"
#include "picklist/motif_strings.hpp"
#include "picklist/picklist.hpp"

namespace davo::picklist {

namespace {

// Client data of OkCB telling the closing steps to destroy the dialog.
XtPointer const kDestroyDialog = reinterpret_cast<XtPointer>(1);

bool is_company(int code) { return layout_of(code) == Layout::company; }

// What one dialog needs until it is gone. The module globals are set by each
// call as well, but a dialog works with its own copy: a host may open the
// next pick-list from a callback that the closing of this one runs, and the
// new call replaces the globals.
struct Dialog {
    Widget shell = nullptr;
    Widget form = nullptr;
    Widget retwid = nullptr;  // null once the host has destroyed it
    int type = 0;
    int flag = 0;
    char* ver = nullptr;
    int position = 0;
    bool selected = false;
    bool closed = false;
    XtIntervalId destroy_timer = 0;

    Dialog() = default;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    ~Dialog();
};

// The dialog whose items LItem holds; null when LItem belongs to none.
Dialog* chain_owner = nullptr;

// The dialog of `inside`, a widget of a pick-list: its form, the child of
// the dialog shell, carries it.
Dialog& dialog_of(Widget inside) {
    Widget w = inside;
    while (!XmIsDialogShell(XtParent(w))) w = XtParent(w);
    XtPointer data = nullptr;
    XtVaGetValues(w, XmNuserData, &data, nullptr);
    return *static_cast<Dialog*>(data);
}

// Hands the dialog's items to the caller: LItem is null afterwards, and a
// dialog that no longer owns the chain gets nothing.
std::unique_ptr<ListItem> take_chain(const Dialog& d) {
    if (chain_owner != &d) return nullptr;
    chain_owner = nullptr;
    return std::move(LItem);
}

void ReturnWidgetGoneCB(Widget w, XtPointer dialog, XtPointer) noexcept {
    static_cast<Dialog*>(dialog)->retwid = nullptr;
    if (RetWid == w) RetWid = nullptr;
}

Dialog::~Dialog() {
    if (destroy_timer) XtRemoveTimeOut(destroy_timer);
    if (retwid) XtRemoveCallback(retwid, XmNdestroyCallback, ReturnWidgetGoneCB, this);
    take_chain(*this);  // its items go with it, unless a newer dialog has them
}

// The shell's destroy callback owns the dialog's state.
void DialogGoneCB(Widget, XtPointer dialog, XtPointer) noexcept {
    std::unique_ptr<Dialog> gone(static_cast<Dialog*>(dialog));
}

void DestroyLaterCB(XtPointer dialog, XtIntervalId*) noexcept {
    auto* d = static_cast<Dialog*>(dialog);
    d->destroy_timer = 0;
    XtDestroyWidget(d->shell);
}

// The dialog is destroyed from a timeout of its own, never inside the call
// that closed it: a host may unmanage the form or run a button's callbacks
// outside event dispatch, where a destroyed widget would be freed while the
// toolkit still works on it.
void destroy_soon(Dialog& d) {
    if (!d.destroy_timer)
        d.destroy_timer =
            XtAppAddTimeOut(XtWidgetToApplicationContext(d.shell), 0, DestroyLaterCB, &d);
}

// Once Ok or Cancel (or the window manager, or the host, unmanaging the
// form or popping the shell down) has taken the dialog off the screen
// nothing refers to it again; it goes rather than piling up. Its shell is
// popped down in every one of these.
void PoppedDownCB(Widget, XtPointer dialog, XtPointer) noexcept {
    destroy_soon(*static_cast<Dialog*>(dialog));
}

// The closing steps. All of the dialog's own work is done before the host is
// called: moving the focus and setting the value run the host's callbacks,
// which may open the next pick-list, so the dialog is not touched after the
// first of them. `value` points into the dialog's items, which are freed
// only after it is written.
void finish(Dialog& d, bool destroy, [[maybe_unused]] std::unique_ptr<ListItem> items,
            const char* value) {
    d.closed = true;
    if (destroy) {
        destroy_soon(d);
        // A form the host has taken down already stays as it is.
        XtUnmanageChild(d.form);
    }
    Widget target = d.retwid;
    if (!target) return;
    XmProcessTraversal(target, XmTRAVERSE_CURRENT);
    if (value) write_field(target, value);
}

// The natural size is the smallest at which Ok and Cancel stay inside the
// window, and a taller one only shows more rows: the window manager may let
// it grow wider only.
void hold_natural_size(Widget shell) {
    Dimension width = 0, height = 0;
    XtVaGetValues(shell, XmNwidth, &width, XmNheight, &height, nullptr);
    XtVaSetValues(shell, XmNminWidth, static_cast<int>(width), XmNminHeight,
                  static_cast<int>(height), XmNmaxHeight, static_cast<int>(height), nullptr);
}

// A double-click takes no less time than the display's own: a site's
// shorter interval would leave no double-click a hand can make.
void allow_double_click(Widget list) {
    int interval = 0;
    XtVaGetValues(list, XmNdoubleClickInterval, &interval, nullptr);
    const int display_time = XtGetMultiClickTime(XtDisplay(list));
    if (interval < display_time) XtVaSetValues(list, XmNdoubleClickInterval, display_time, nullptr);
}

// Tab moves between the list and the buttons: a site's exclusive tab group
// on the scroll bars would take Tab from both.
void keep_scroll_bars_out_of_tab_order(Widget scrolled_window) {
    Widget bars[2] = {nullptr, nullptr};
    XtVaGetValues(scrolled_window, XmNverticalScrollBar, &bars[0], XmNhorizontalScrollBar,
                  &bars[1], nullptr);
    // A list of constant width has both.
    for (Widget bar : bars) XtVaSetValues(bar, XmNnavigationType, XmSTICKY_TAB_GROUP, nullptr);
}

// What a site's resources may not change on the form, the list and the
// buttons: each is shown, reads from left to right, as the catalogue's Latin
// letters and the order of Ok and Cancel do, and the keys reach it. The
// sizes and offsets the dialog gives are pixels, whatever unit a site sets.
Cardinal fixed_look(Arg* args, Cardinal n, unsigned char navigation) {
    XtSetArg(args[n], XmNunitType, XmPIXELS); ++n;
    XtSetArg(args[n], XmNmappedWhenManaged, True); ++n;
    XtSetArg(args[n], XmNlayoutDirection, XmLEFT_TO_RIGHT); ++n;
    XtSetArg(args[n], XmNstringDirection, XmSTRING_DIRECTION_L_TO_R); ++n;
    XtSetArg(args[n], XmNtraversalOn, True); ++n;
    XtSetArg(args[n], XmNnavigationType, navigation); ++n;
    return n;
}

// The sizes and offsets given here are those with the 14-pixel list font;
// scaled() fits them to the list's font, so that a site's bigger font keeps
// the layout's proportions.
constexpr int kButtonWidth = 80;
constexpr int kGap = 10;

int outer_width(Widget w) {
    Dimension width = 0, border = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNborderWidth, &border, nullptr);
    return width + 2 * border;
}

// Buttons that a site's font or margins have widened stay side by side, at
// least 10 pixels apart: the list, inset 10 on each side, and with it the
// dialog grow to make room. At the toolkit's sizes there is room.
void make_room_for_buttons(Widget scrolled_list, Widget ok, Widget cancel, int inset) {
    const int gap = scaled(kGap);
    const int needed = 2 * inset + outer_width(ok) + gap + outer_width(cancel) - 2 * gap;
    Dimension width = 0, border = 0;
    XtVaGetValues(scrolled_list, XmNwidth, &width, XmNborderWidth, &border, nullptr);
    if (needed > width + 2 * border)
        XtVaSetValues(scrolled_list, XmNwidth, needed - 2 * border, nullptr);
}

// The buttons hang from the bottom of the form, 10 pixels above its edge, and
// the separator 10 pixels above them: at the natural size that is where
// attachments to the separator would put them, and in a window that the
// window manager makes taller the extra height goes to the list, not to the
// buttons. A label that a site's bigger font makes wider than the button
// widens it, rather than being cut.
Widget make_button(Widget form, const char* name, bool at_left, int inset, bool sensitive) {
    const int width = scaled(kButtonWidth);
    XmString label = xm::make_string(name);
    Arg args[24];
    Cardinal n = 0;
    XtSetArg(args[n], XmNlabelString, label); ++n;
    n = visible_button_look(form, name, args, n);
    XtSetArg(args[n], at_left ? XmNleftAttachment : XmNrightAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], at_left ? XmNleftOffset : XmNrightOffset, inset); ++n;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNbottomOffset, scaled(kGap)); ++n;
    XtSetArg(args[n], XmNwidth, width); ++n;
    XtSetArg(args[n], XmNheight, 0); ++n;
    XtSetArg(args[n], XmNrecomputeSize, True); ++n;
    XtSetArg(args[n], XmNsensitive, sensitive); ++n;
    // Each button is a stop of its own for Tab and Shift-Tab.
    n = fixed_look(args, n, XmTAB_GROUP);
    Widget button = XmCreatePushButton(form, const_cast<char*>(name), args, n);
    xm::free_string(label);
    // A label reports the width it wants.
    XtWidgetGeometry wanted{};
    XtQueryGeometry(button, nullptr, &wanted);
    if (wanted.width > width)
        XtVaSetValues(button, XmNwidth, static_cast<int>(wanted.width), nullptr);
    return button;
}

void copy_to_ver(char* buffer, std::string_view text) {
    if (!buffer) return;
    std::size_t n = std::min(text.size(), kVerRoom);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

const char* title_for(int code) {
    static constexpr const char* kLetterTitles[] = {
        "Device Type",       "DMA Channel",          "Greater-Than-16MB",
        "Bus Type",          "Interface",            "I/O Control Method",
        "IRQ Number",        "Item Under Test",      "LAN Protocol",
        "Loading Environment", "Configuration Note Code", "Operating System",
        "OS Version",        "Pass/Fail Status",     "Server Host Bus Type",
        "Server CPU Type",   "Software RAID Support", "Device Capacity Units",
        "Yes/No",            "Test Combinations",
    };
    if (!has_own_title(code)) return "          ";
    if (code == '1') return "Company Name";
    if (code == '2') return "Lan Card";
    return kLetterTitles[code - 'A'];
}

int DoList(Widget parent, int fd, int code) {
    const bool company = is_company(code);
    // One pick-list at a time: one still open, which the host did not wait
    // for, goes as by Cancel.
    if (Dialog* older = chain_owner) finish(*older, true, take_chain(*older), nullptr);

    std::unique_ptr<Dialog> owned;
    try {
        owned = std::make_unique<Dialog>();
    } catch (...) {  // only the allocation can fail
        // Nothing is built; the user learns it as of a list that could not
        // be filled.
        warnmes(parent, 12, nullptr);
        if (RetWid) XmProcessTraversal(RetWid, XmTRAVERSE_CURRENT);
        return 12;
    }
    Dialog& d = *owned;
    d.retwid = RetWid;
    d.type = code;
    d.flag = flag;
    d.ver = ver;

    Arg args[32];
    Cardinal n = 0;
    XtSetArg(args[n], XmNtitle, title_for(code)); ++n;
    // A site's dialog title would replace the one of the type code.
    XtSetArg(args[n], XmNdialogTitle, nullptr); ++n;
    XtSetArg(args[n], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL); ++n;
    XtSetArg(args[n], XmNuserData, &d); ++n;
    // A site's resources must not take from the dialog what it works by:
    // Ok and Cancel take it down, as a close from the window manager does,
    // and the list, which has the focus from the start, keeps it wherever
    // the pointer is. The form takes the size of what it holds, and the
    // dialog comes up on the screen, never as an icon, as a transient
    // window that the window manager frames.
    XtSetArg(args[n], XmNautoUnmanage, True); ++n;
    XtSetArg(args[n], XmNdeleteResponse, XmUNMAP); ++n;
    XtSetArg(args[n], XmNinitialState, NormalState); ++n;
    XtSetArg(args[n], XmNiconic, False); ++n;
    XtSetArg(args[n], XmNtransient, True); ++n;
    XtSetArg(args[n], XmNoverrideRedirect, False); ++n;
    XtSetArg(args[n], XmNsensitive, True); ++n;
    XtSetArg(args[n], XmNkeyboardFocusPolicy, XmEXPLICIT); ++n;
    n = fixed_look(args, n, XmTAB_GROUP);
    XtSetArg(args[n], XmNwidth, 0); ++n;
    XtSetArg(args[n], XmNheight, 0); ++n;
    d.form = XmCreateFormDialog(parent, const_cast<char*>("Form"), args, n);
    d.shell = XtParent(d.form);
    XtAddCallback(d.shell, XmNdestroyCallback, DialogGoneCB, owned.release());
    if (d.retwid) XtAddCallback(d.retwid, XmNdestroyCallback, ReturnWidgetGoneCB, &d);
    Widget form = d.form;
    // The form's resources name the list's font, on which the sizes depend.
    load_list_font(form);
    const int inset = scaled(company ? 40 : 20);
    const int gap = scaled(kGap);

    n = 0;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNleftOffset, gap); ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNtopOffset, gap); ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNrightOffset, gap); ++n;
    XtSetArg(args[n], XmNvisibleItemCount, company ? 12 : 8); ++n;
    XtSetArg(args[n], XmNwidth, scaled(company ? 460 : 230)); ++n;
    // The rows make the height, of the list and of its scrolled window.
    XtSetArg(args[n], XmNheight, 0); ++n;
    // The list keeps its width and scrolls sideways to entries wider than it.
    XtSetArg(args[n], XmNlistSizePolicy, XmCONSTANT); ++n;
    // One item at a time, selected by a click or the keyboard cursor, is
    // what makes Ok sensitive and a double-click choose.
    XtSetArg(args[n], XmNselectionPolicy, XmBROWSE_SELECT); ++n;
    // The list is there to pick from, by the pointer and by the keys; Tab
    // leads on to the buttons.
    XtSetArg(args[n], XmNsensitive, True); ++n;
    n = fixed_look(args, n, XmTAB_GROUP);
    // The list holds the catalogue's rows only, whatever items a site gives.
    XtSetArg(args[n], XmNitems, nullptr); ++n;
    XtSetArg(args[n], XmNitemCount, 0); ++n;
    // A letter typed in the list moves to the next item starting with it.
    XtSetArg(args[n], XmNmatchBehavior, XmQUICK_NAVIGATE); ++n;
    // A render table from the resource database would win over the font
    // list, so the list gets its font under both names.
    if (fontlist) {
        XtSetArg(args[n], XmNfontList, fontlist); ++n;
        XtSetArg(args[n], XmNrenderTable, fontlist); ++n;
    }
    Widget list = XmCreateScrolledList(form, const_cast<char*>("List"), args, n);
    XtAddCallback(list, XmNdefaultActionCallback, DoubleClkCB, form);
    allow_double_click(list);
    keep_readable(list);
    keep_selection_visible(list);
    keep_focus_visible(list);
    keep_scroll_bars_out_of_tab_order(XtParent(list));

    chain_owner = &d;
    if (int failed = AddItemsToList(list, fd, code); failed != 0) {
        warnmes(parent, failed, nullptr);
        CancelCB(form, form, nullptr);
        XtDestroyWidget(d.shell);
        return failed;
    }
    // A site's top item would open the list scrolled past its first entries.
    XmListSetPos(list, 1);

    n = 0;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNnavigationType, XmNONE); ++n;
    XtSetArg(args[n], XmNlayoutDirection, XmLEFT_TO_RIGHT); ++n;
    XtSetArg(args[n], XmNunitType, XmPIXELS); ++n;
    Widget sep = XmCreateSeparator(form, const_cast<char*>("Sep"), args, n);
    XtManageChild(sep);

    Widget ok = make_button(form, "Ok", true, inset, false);
    XtAddCallback(ok, XmNactivateCallback, OkCB, nullptr);
    XtManageChild(ok);

    Widget cancel = make_button(form, "Cancel", false, inset, true);
    XtAddCallback(cancel, XmNactivateCallback, CancelCB, form);
    XtManageChild(cancel);

    // The separator stands 10 pixels above the buttons and the list ends 10
    // pixels above the separator, which at the natural size is where the
    // list's own height puts them. The scrolled window is the form's child
    // and takes the list's attachments.
    XtVaSetValues(sep, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, ok,
                  XmNbottomOffset, gap, nullptr);
    XtVaSetValues(XtParent(list), XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, sep,
                  XmNbottomOffset, gap, nullptr);

    XtAddCallback(list, XmNbrowseSelectionCallback, SelPositionCB, ok);
    // Escape cancels, as in the toolkit's own dialogs.
    XtVaSetValues(form, XmNdefaultButton, ok, XmNcancelButton, cancel, nullptr);
    make_room_for_buttons(XtParent(list), ok, cancel, inset);

    XtAddCallback(d.shell, XmNpopdownCallback, PoppedDownCB, &d);
    // A close from the window manager is a Cancel.
    Atom wm_delete = XmInternAtom(XtDisplay(d.shell), const_cast<char*>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(d.shell, wm_delete, CancelCB, form);
    tell_window_manager(d.shell, form);
    keep_focus(d.shell, form);

    XtManageChild(list);
    XtManageChild(form);
    hold_natural_size(d.shell);
    XmProcessTraversal(list, XmTRAVERSE_CURRENT);
    return 0;
}

void SelPositionCB(Widget, XtPointer ok_button, XtPointer call) noexcept {
    Dialog& d = dialog_of(static_cast<Widget>(ok_button));
    position = d.position = static_cast<XmListCallbackStruct*>(call)->item_position;
    d.selected = true;
    XtSetSensitive(static_cast<Widget>(ok_button), True);
}

// Return in the list runs the default action on the item under the keyboard
// cursor even before anything was selected; only a selected item is chosen.
// The toolkit has highlighted that item without a browse selection, so the
// highlight goes again: the list shows nothing selected while Ok is grey.
// A double-click has always selected its item with the first click. On a
// dialog already closed OkCB does nothing.
void DoubleClkCB(Widget w, XtPointer form, XtPointer call) noexcept {
    Dialog& d = dialog_of(static_cast<Widget>(form));
    if (!d.selected) {
        XmListDeselectAllItems(w);
        return;
    }
    position = d.position = static_cast<XmListCallbackStruct*>(call)->item_position;
    OkCB(XtParent(w), kDestroyDialog, nullptr);
}

// When Return in the list runs the default action while Ok is sensitive, Ok
// fires right after it; the dialog is closed by then and that call does
// nothing. A dialog owns the chain until it is closed; a host that runs
// Ok's callbacks itself over an empty list chooses nothing.
void OkCB(Widget w, XtPointer destroy, XtPointer) noexcept {
    Dialog& d = dialog_of(w);
    if (d.closed) return;
    const ListItem* item = item_at(d.position);
    const char* value = nullptr;
    if (item && d.retwid) {
        value = item->second;
        if (d.flag != 1 && d.type == '1') {
            value = item->name;
        } else if (d.flag == 2) {
            copy_to_ver(d.ver, item->second);
            value = item->label;
        }
    }
    finish(d, destroy != nullptr, take_chain(d), value);
}

void CancelCB(Widget, XtPointer form, XtPointer) noexcept {
    DestroyCB(static_cast<Widget>(form), false);
}

void DestroyCB(Widget w, bool destroy) noexcept {
    Dialog& d = dialog_of(w);
    if (d.closed) return;
    finish(d, destroy, take_chain(d), nullptr);
}

}  // namespace davo::picklist

extern "C" DAVO_API int getfileinfo(const char* path, Widget parent, Widget retwid, int code,
                                    int mode, char* buffer) {
    using namespace davo::picklist;
    return davo::guarded(-1, [&] {
        if (!path || !parent) return -1;
        davo::Fd file = davo::open_for_reading(path);
        if (!file) {
            warnmes(parent, 9995, path);
            return -1;
        }
        RetWid = retwid;
        type = code;
        flag = mode;
        ver = buffer;
        return DoList(parent, file.get(), code) == 0 ? 0 : -1;
    });
}
