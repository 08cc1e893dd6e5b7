// Which X client made a resource. Xlibint.h defines min and max as macros,
// so the one look that needs it lives on its own, behind every C++ header.
#include "picklist/picklist.hpp"

#include <X11/Xlibint.h>

namespace davo::picklist {

// The server hands every client the same resource mask with a base of its
// own, and a client makes its windows from its base: the bits outside the
// mask name the client. Its mask on this connection is the server's.
bool same_client(Display* dpy, XID a, XID b) {
    const XID mask = dpy->resource_mask;
    return (a & ~mask) == (b & ~mask);
}

}  // namespace davo::picklist
