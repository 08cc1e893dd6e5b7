// The modal pick-list dialog: a scrolled list of a catalogue's records over Ok
// and Cancel. The choice goes into the host's text field from the handlers,
// which the host's event loop dispatches after getfileinfo has returned.
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/Separator.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "davororuriv.h"
#include "host/c_boundary.hpp"
#include "host/file_io.hpp"
#include "picklist/picklist.hpp"

namespace davo::picklist {

namespace {

constexpr const char* kFontName = "-misc-fixed-medium-r-normal--14-130-75-75-c-70-iso8859-1";

// The display font1 was loaded on; null once that display has closed.
Display* font_display = nullptr;

void release_font() {
    XmFontListFree(fontlist);
    XFreeFont(font_display, font1);
    fontlist = nullptr;
    font1 = nullptr;
    font_display = nullptr;
}

// Runs while the display is still usable, so the font can be freed properly.
int DisplayClosingCB(Display* dpy, XExtCodes*) {
    if (dpy == font_display) release_font();
    return 0;
}

// The font and its font list are made once per display and kept: made at
// every call they would be lost with each dialog. When the font cannot be
// loaded the list keeps the toolkit's font and a later call tries again.
void load_list_font(Display* dpy) {
    if (font1 && font_display == dpy) return;
    if (font1) release_font();
    XFontStruct* font = XLoadQueryFont(dpy, kFontName);
    if (!font) return;
    XmFontList list = XmFontListCreate(font, const_cast<char*>("charset1"));
    if (!list) {
        XFreeFont(dpy, font);
        return;
    }
    call_when_closing(dpy, DisplayClosingCB);
    font1 = font;
    fontlist = list;
    font_display = dpy;
}

// Client data of OkCB telling the closing steps to destroy the dialog.
XtPointer const kDestroyDialog = reinterpret_cast<XtPointer>(1);

bool is_company(int code) { return layout_of(code) == Layout::company; }

// Once Ok or Cancel (or the window manager) has taken the dialog off the
// screen nothing refers to it again; it goes rather than piling up. All three
// unmap it from event dispatch, where Xt holds the destruction back until the
// dispatch is done.
void UnmappedCB(Widget form, XtPointer, XtPointer) noexcept { XtDestroyWidget(XtParent(form)); }

Widget make_button(Widget form, const char* name, Widget above, bool at_left, int inset,
                   bool sensitive) {
    XmString label =
        XmStringCreate(const_cast<char*>(name), const_cast<char*>(XmSTRING_DEFAULT_CHARSET));
    Arg args[10];
    Cardinal n = 0;
    XtSetArg(args[n], XmNlabelString, label); ++n;
    XtSetArg(args[n], at_left ? XmNleftAttachment : XmNrightAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], at_left ? XmNleftOffset : XmNrightOffset, inset); ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_WIDGET); ++n;
    XtSetArg(args[n], XmNtopWidget, above); ++n;
    XtSetArg(args[n], XmNtopOffset, 10); ++n;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNbottomOffset, 10); ++n;
    XtSetArg(args[n], XmNwidth, 80); ++n;
    XtSetArg(args[n], XmNsensitive, sensitive); ++n;
    Widget button = XmCreatePushButton(form, const_cast<char*>(name), args, n);
    XmStringFree(label);
    return button;
}

void copy_to_ver(std::string_view text) {
    if (!ver) return;
    std::size_t n = std::min(text.size(), kVerRoom);
    std::memcpy(ver, text.data(), n);
    ver[n] = '\0';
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
    if (code == '1') return "Company Name";
    if (code == '2') return "Lan Card";
    if (code >= 'A' && code <= 'T') return kLetterTitles[code - 'A'];
    return "          ";
}

int DoList(Widget parent, int fd, int code) {
    const bool company = is_company(code);
    const int inset = company ? 40 : 20;

    Arg args[10];
    Cardinal n = 0;
    XtSetArg(args[n], XmNtitle, title_for(code)); ++n;
    XtSetArg(args[n], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL); ++n;
    Widget form = XmCreateFormDialog(parent, const_cast<char*>("Form"), args, n);
    Widget shell = XtParent(form);

    n = 0;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNleftOffset, 10); ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNtopOffset, 10); ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNrightOffset, 10); ++n;
    XtSetArg(args[n], XmNvisibleItemCount, company ? 12 : 8); ++n;
    XtSetArg(args[n], XmNwidth, company ? 460 : 230); ++n;
    if (fontlist) {
        XtSetArg(args[n], XmNfontList, fontlist); ++n;
    }
    Widget list = XmCreateScrolledList(form, const_cast<char*>("List"), args, n);
    XtAddCallback(list, XmNdefaultActionCallback, DoubleClkCB, form);

    if (int failed = AddItemsToList(list, fd, code); failed != 0) {
        warnmes(parent, failed, nullptr);
        CancelCB(form, form, nullptr);
        XtDestroyWidget(shell);
        return failed;
    }

    n = 0;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM); ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_WIDGET); ++n;
    XtSetArg(args[n], XmNtopWidget, list); ++n;
    XtSetArg(args[n], XmNtopOffset, 10); ++n;
    Widget sep = XmCreateSeparator(form, const_cast<char*>("Sep"), args, n);
    XtManageChild(sep);

    Widget ok = make_button(form, "Ok", sep, true, inset, false);
    XtAddCallback(ok, XmNactivateCallback, OkCB, nullptr);
    XtManageChild(ok);

    Widget cancel = make_button(form, "Cancel", sep, false, inset, true);
    XtAddCallback(cancel, XmNactivateCallback, CancelCB, form);
    XtManageChild(cancel);

    XtAddCallback(list, XmNbrowseSelectionCallback, SelPositionCB, ok);
    XtVaSetValues(form, XmNdefaultButton, ok, nullptr);

    XtAddCallback(form, XmNunmapCallback, UnmappedCB, nullptr);
    // A close from the window manager is a Cancel.
    Atom wm_delete = XmInternAtom(XtDisplay(shell), const_cast<char*>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(shell, wm_delete, CancelCB, form);

    XtManageChild(list);
    XtManageChild(form);
    XmProcessTraversal(list, XmTRAVERSE_CURRENT);
    return 0;
}

void SelPositionCB(Widget, XtPointer ok_button, XtPointer call) noexcept {
    position = static_cast<XmListCallbackStruct*>(call)->item_position;
    XtSetSensitive(static_cast<Widget>(ok_button), True);
}

void DoubleClkCB(Widget w, XtPointer, XtPointer call) noexcept {
    position = static_cast<XmListCallbackStruct*>(call)->item_position;
    OkCB(XtParent(w), kDestroyDialog, nullptr);
}

// When Return in the list runs the default action while Ok is sensitive, Ok
// fires right after it; that second call finds the chain freed and writes
// nothing.
void OkCB(Widget w, XtPointer destroy, XtPointer) noexcept {
    if (const ListItem* item = item_at(position); item && RetWid) {
        const char* value = item->second;
        if (flag != 1 && type == '1') {
            value = item->name;
        } else if (flag == 2) {
            copy_to_ver(item->second);
            value = item->label;
        }
        if (value) XtVaSetValues(RetWid, XmNvalue, value, nullptr);
    }
    DestroyCB(w, destroy != nullptr);
}

void CancelCB(Widget w, XtPointer, XtPointer) noexcept { DestroyCB(w, false); }

void DestroyCB(Widget w, bool destroy) noexcept {
    if (RetWid) XmProcessTraversal(RetWid, XmTRAVERSE_CURRENT);
    freeall();
    if (destroy) XtDestroyWidget(XtParent(XtParent(w)));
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
        load_list_font(XtDisplay(parent));
        return DoList(parent, file.get(), code) == 0 ? 0 : -1;
    });
}
