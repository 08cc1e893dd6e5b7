// Xlibint.h defines min and max as macros, so the one call that needs it
// lives on its own, behind every C++ header.
#include "picklist/picklist.hpp"

#include <X11/Xlibint.h>

namespace davo::picklist {

bool call_when_closing(Display* dpy, int (*hook)(Display*, XExtCodes*)) {
    XExtCodes* codes = XAddExtension(dpy);
    if (!codes) return false;
    XESetCloseDisplay(dpy, codes->extension, hook);
    return true;
}

}  // namespace davo::picklist
