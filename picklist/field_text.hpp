// The chosen text as the host's text field reads it. Catalogues are bytes in
// ISO 8859-1, which the list's font shows as they are; Motif's text widgets
// read a value as multibyte text of the C library's current locale and drop
// every byte that is not valid there.
#pragma once

#include <X11/Intrinsic.h>

#include <string>
#include <string_view>

namespace davo::picklist {

// `latin1` in the character set of the current locale (LC_CTYPE). In an
// ASCII locale (C, POSIX) the toolkit takes bytes as they come, so they stay
// as they are, as they do where the character set is unknown. A character
// the locale cannot represent becomes "?".
std::string field_text(std::string_view latin1);

// Sets the XmNvalue of the text widget `field` to `latin1` in the locale's
// character set. When memory runs out the bytes go in as they are.
void write_field(Widget field, const char* latin1) noexcept;

}  // namespace davo::picklist
