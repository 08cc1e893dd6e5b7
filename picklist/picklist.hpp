// The pick-list: catalogue records read into a chain of items, and the modal
// Motif dialog that shows them and writes the user's choice into a text field
// of the host's forms.
#pragma once

#include <X11/Xlib.h>
#include <Xm/Xm.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "picklist/record_fields.hpp"

namespace davo::picklist {

// ---- Catalogue records and the item chain ----

// One record of the open dialog's catalogue. The k-th node along `next`,
// counted from 1 at LItem, is the item at position k of the list. Each text
// member that is not null is a NUL-terminated copy of its field; the copies
// of one node share one block, which keeps a large chain small.
struct ListItem {
    const char* first = nullptr;   // F1
    const char* second = nullptr;  // F2
    const char* label = nullptr;   // the text the list shows; set once read
    const char* name = nullptr;    // F3 of a company record, else null
    const char* fourth = nullptr;  // F4 of a coded record, else null
    const char* fifth = nullptr;   // F5 of a coded record, else null
    ListItem* prev = nullptr;
    std::unique_ptr<ListItem> next;
    std::unique_ptr<char[]> texts;  // what the text members point into

    ListItem() = default;
    ListItem(const ListItem&) = delete;
    ListItem& operator=(const ListItem&) = delete;
    // Releases the nodes behind this one a node at a time, so that a chain
    // of any length goes without deep recursion.
    ~ListItem();
};

// What the list shows for `item`, a node read for `code` (its label, and a
// company record's name, are set): for company records the name padded with
// blanks to 22 columns and the label behind it, else the label.
std::string entry_text(const ListItem& item, int code);

// Reads the records of type `code` from the open file `fd` into a new chain
// headed by LItem. 0 when the file was read to its end; 12 when memory ran
// out (the chain built so far stays for the caller to free).
int read_catalogue(int fd, int code);

// Entries on their way into a list widget, added in batches at exactly the
// positions they were given; each entry is given the position after the one
// before it. Entries not yet added when it goes are freed.
class EntryBatch {
public:
    explicit EntryBatch(Widget list);
    EntryBatch(const EntryBatch&) = delete;
    EntryBatch& operator=(const EntryBatch&) = delete;
    ~EntryBatch();

    // Builds the compound string of `text` and queues it for `position`.
    void add(const char* text, int position);
    // Adds every queued entry to the list.
    void flush();

private:
    Widget list_;
    std::vector<XmString> pending_;
    std::size_t batch_size_;
    int first_position_ = 1;
};

// Appends a node at `position` (the head at 1, else behind `tail`) and
// advances `tail` to it. 0, or 12 when it cannot be allocated.
int mallocList(ListItem*& tail, int position);

// Queues the entry of `item` for `position` in the list behind `batch`; the
// layout comes from `type`.
void CreateEntry(EntryBatch& batch, const ListItem& item, int position);

// Reads the catalogue into the chain and fills `list` with one entry per
// node, the k-th node at position k. 0, or 12 when memory ran out.
int AddItemsToList(Widget list, int fd, int code);

// Frees the whole chain; LItem is null afterwards.
void freeall();

// The node at `pos` (1 or less: the head); null when the chain is shorter.
ListItem* item_at(int pos);

// ---- The dialog ----

// The dialog's title for a type code.
const char* title_for(int code);

// Makes font1 and fontlist the list's font on the display of `form`, the
// dialog's form: the fixed-width font its pickListFont resource names, else
// the fixed 14-pixel one.
void load_list_font(Widget form);
// A size or offset of the dialog, `pixels` with the 14-pixel font, for the
// list's font: scaled by its height.
int scaled(int pixels);

// Builds, fills and shows the dialog over `parent`. 0 when it is up; 12
// after message 12 when the list could not be filled (nothing is shown).
int DoList(Widget parent, int fd, int code);

void SelPositionCB(Widget w, XtPointer ok_button, XtPointer call) noexcept;
// Chooses the item of the list's default action and destroys the dialog;
// does nothing until an item of the dialog has been selected.
void DoubleClkCB(Widget w, XtPointer form, XtPointer call) noexcept;
// A non-null `destroy` destroys the dialog in the closing steps.
void OkCB(Widget w, XtPointer destroy, XtPointer call) noexcept;
void CancelCB(Widget w, XtPointer form, XtPointer call) noexcept;
// The closing steps of the dialog that `w` belongs to: the chain freed, the
// focus back to its return widget, and with `destroy` set the dialog taken
// off the screen and destroyed once the toolkit is done with it.
void DestroyCB(Widget w, bool destroy) noexcept;

// Gives the dialog's shell its modal state and the functions on offer before
// it is mapped, keeps its frame on the screen, and brings it back when the
// window manager minimizes it while `form` is up.
void tell_window_manager(Widget shell, Widget form);

// Whether the window manager of `shell`'s screen made window `w`: a window
// of the client that made the window the manager names on the root, in
// _NET_SUPPORTING_WM_CHECK (the EWMH managers) or _MOTIF_WM_INFO (mwm).
// The errors of its requests are the caller's to keep from the host.
bool window_of_manager(Widget shell, Window w);

// Whether resources `a` and `b` of the server of `dpy` were made by one client.
bool same_client(Display* dpy, XID a, XID b);

// Colours where a site's would hide text, the selection or the focus.
// A site that gives w's text and background one colour leaves the operator
// nothing to read: the text takes black or white, whichever stands out.
void keep_readable(Widget w);
// The same for a push button `name` that is to be made in `form`, and a
// highlight for it that can be seen: the arguments to make it with are put
// into `args` from `n` on; the new count. They are given when it is made,
// as colours set afterwards make Motif's push button lose a GC. The site's
// look is read as the button will read it.
Cardinal visible_button_look(Widget form, const char* name, Arg* args, Cardinal n);
// The highlight that marks the list as having the keyboard can be seen.
void keep_focus_visible(Widget list);
// A selected row of `list` stands out from the others and keeps its text
// readable.
void keep_selection_visible(Widget list);

// Gives the dialog the keyboard when it comes up and whenever its forms
// window, or nobody, gets it while `form` is up.
void keep_focus(Widget shell, Widget form);

// The shell `w` is in (w itself when it is one).
Widget shell_of(Widget w);
// Whether the dialog is up: taken down by Ok, Cancel or the host (unmanaging
// its form or popping its shell down), it is not.
bool dialog_up(Widget shell, Widget form);

// Has `hook` run when `dpy` is being closed, while it can still be used;
// false when Xlib has no memory for it.
bool call_when_closing(Display* dpy, int (*hook)(Display*, XExtCodes*));

// ---- State of the last pick-list opened ----
// Set by each getfileinfo that opened its catalogue; every dialog also keeps
// a copy of its own. LItem holds the items of the open dialog and is null
// once it has closed.

extern Widget RetWid;
extern int type;
extern int flag;
extern char* ver;
extern int position;
extern XFontStruct* font1;
extern XmFontList fontlist;
extern std::unique_ptr<ListItem> LItem;

// Room of the host's `ver` buffer for F2, its NUL not counted.
inline constexpr std::size_t kVerRoom = 527;

}  // namespace davo::picklist
