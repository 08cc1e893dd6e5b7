// The two windows of kithost: `pick`, a small window with one text field
// that the pick-list fills, and `forms`, the kit's form fields each with a
// button that opens the pick-list on the kit's catalogues. While a window is
// up, warnmes shows its messages in Motif message dialogs.
#pragma once

#include <X11/Intrinsic.h>

#include <iosfwd>
#include <optional>
#include <string>

namespace kithost {

// The X display of the windows, with the toolkit's application context. It
// is opened before kithost reads its command line, so that the toolkit takes
// its standard options (-display, -geometry, -xrm, -fn, ...) out of argc and
// argv first, wherever they stand, as an X program is expected to. When no
// display can be opened the command line is left as it was; if it holds an
// option in the toolkit's style, which only the toolkit can read, that is a
// Failure(1) that says so.
class XConnection {
public:
    XConnection(int& argc, char** argv);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    XtAppContext app() const { return app_; }
    Display* display() const { return display_; }
    // The display it tried, and where that name came from.
    const std::string& wanted() const { return wanted_; }

private:
    std::string wanted_;
    XtAppContext app_;
    Display* display_ = nullptr;
};

// Whether the command line opens one of the windows: its first word is pick
// or forms, or the toolkit's options stand before that word.
bool opens_a_window(int argc, char** argv);

// Both windows need an open XConnection (else Failure(1)).
//
// Opens the pick-list of `type` records of `catalogue` in choice mode
// `mode` and waits until it closes; then prints "value: ..." (and
// "ver: ..." when the call filled the buffer). The result of getfileinfo:
// 0, or 1 when it returned -1 (after its message was dismissed).
int pick(XConnection* x, const std::string& catalogue, char type, int mode, std::ostream& out);

// Runs the forms window until Quit. Each time a pick-list closes it prints
// "<field>: <value>" as the field then shows it. `lists` is the directory of
// company.lst, lancard.lst and codes.lst; without it, the kit's own.
int forms(XConnection* x, const std::optional<std::string>& lists, std::ostream& out);

}  // namespace kithost
